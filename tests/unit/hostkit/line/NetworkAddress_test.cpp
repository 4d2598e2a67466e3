#include "NetworkAddress.h"

#include "PortSettings.h"
#include "UserError.h"

#include <gtest/gtest.h>

using namespace micro850::host;

namespace {

std::string complaint(const QString& device)
{
    try {
        networkAddress(device);
    } catch (const micro850::UserError& error) {
        return error.what();
    }
    return "no complaint";
}

void expectAddress(const QString& device, NetworkAddress::Protocol protocol, const QString& host,
                   int port, const QString& text)
{
    SCOPED_TRACE(device.toStdString());
    ASSERT_TRUE(isNetworkAddress(device));
    const NetworkAddress address = networkAddress(device);
    EXPECT_EQ(address.protocol, protocol);
    EXPECT_EQ(address.host.toStdString(), host.toStdString());
    EXPECT_EQ(address.port, port);
    EXPECT_EQ(address.text().toStdString(), text.toStdString());
}

} // namespace

TEST(NetworkAddress, HasAHostByNameOrAddress)
{
    using Protocol = NetworkAddress::Protocol;
    expectAddress("tcp://plc-1.plant.example:2000", Protocol::Raw, "plc-1.plant.example", 2000,
                  "plc-1.plant.example:2000");
    expectAddress("rfc2217://127.0.0.1:1", Protocol::Rfc2217, "127.0.0.1", 1, "127.0.0.1:1");
    expectAddress("tcp://[::1]:65535", Protocol::Raw, "::1", 65535, "[::1]:65535");
    expectAddress("tcp://[fe80::1%eth0]:7", Protocol::Raw, "fe80::1%eth0", 7, "[fe80::1%eth0]:7");
    expectAddress("tcp://[::ffff:192.0.2.7]:7", Protocol::Raw, "::ffff:192.0.2.7", 7,
                  "[::ffff:192.0.2.7]:7");
    expectAddress("TCP://Line_7:23", Protocol::Raw, "Line_7", 23, "Line_7:23");
    expectAddress("tcp://" + QString(253, 'a') + ":9", Protocol::Raw, QString(253, 'a'), 9,
                  QString(253, 'a') + ":9");
}

TEST(NetworkAddress, IsOnlyWhatBeginsWithAWordAndTwoSlashes)
{
    for (const char* device :
         {"/dev/ttyUSB0", "ttyUSB0", "", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
          "a:b", "localhost:2000", "tcp:localhost:2000", "://x:1", "/tcp://x:1", "./tcp://x:1",
          "1tcp://x:1", "t p://x:1"})
        EXPECT_FALSE(isNetworkAddress(QString(device))) << device;
    EXPECT_TRUE(isNetworkAddress("udp://x:1"));
    EXPECT_TRUE(isNetworkAddress("tcp://"));
}

TEST(NetworkAddress, OfAnUnknownKindIsRefused)
{
    const std::string end = " is not a way to reach a line (tcp://HOST:PORT, rfc2217://HOST:PORT, "
                            "or a device such as /dev/ttyUSB0)";
    EXPECT_EQ(complaint("udp://plc:2000"), "\"udp://plc:2000\"" + end);
    EXPECT_EQ(complaint("http://plc:80/"), "\"http://plc:80/\"" + end);
    EXPECT_EQ(complaint("rfc2216://plc:80"), "\"rfc2216://plc:80\"" + end);
    EXPECT_EQ(complaint("tcp+ssl://plc:80"), "\"tcp+ssl://plc:80\"" + end);
}

TEST(NetworkAddress, WithoutAPortIsRefused)
{
    const std::string end = " names no port (write it behind the host, as in tcp://HOST:2000)";
    EXPECT_EQ(complaint("tcp://plc"), "\"tcp://plc\"" + end);
    EXPECT_EQ(complaint("tcp://plc:"), "\"tcp://plc:\"" + end);
    EXPECT_EQ(complaint("tcp://[::1]"), "\"tcp://[::1]\"" + end);
    EXPECT_EQ(complaint("tcp://[::1]:"), "\"tcp://[::1]:\"" + end);
}

TEST(NetworkAddress, WithAPortThatIsNoneIsRefused)
{
    for (const char* port : {"0", "007", "65536", "99999", "100000", "4294967297", "-1", "+1", "1x",
                             " 1", "1 ", "0x10", "\xD9\xA3"})
    {
        const std::string device = std::string("tcp://plc:") + port;
        EXPECT_EQ(complaint(QString::fromStdString(device)),
                  "\"" + device + "\" ends in a port that is not a number from 1 to 65535");
    }
}

TEST(NetworkAddress, WithoutAHostIsRefused)
{
    const std::string end = " names no host (as in tcp://HOST:2000)";
    EXPECT_EQ(complaint("tcp://"), "\"tcp://\"" + end);
    EXPECT_EQ(complaint("tcp://:2000"), "\"tcp://:2000\"" + end);
    EXPECT_EQ(complaint("tcp://[]:2000"), "\"tcp://[]:2000\"" + end);
    EXPECT_EQ(complaint("rfc2217:///dev/ttyS0"), "\"rfc2217:///dev/ttyS0\"" + end);
}

TEST(NetworkAddress, OfIpv6WithoutItsBracketsIsRefused)
{
    EXPECT_EQ(complaint("tcp://::1:2000"),
              "\"tcp://::1:2000\" has more than one colon (an IPv6 address stands in brackets, as "
              "in tcp://[::1]:2000)");
    EXPECT_EQ(complaint("tcp://[::1:2000"),
              "\"tcp://[::1:2000\" has no ] behind the IPv6 address (as in tcp://[::1]:2000)");
    EXPECT_EQ(complaint("tcp://[::1]2000"), "\"tcp://[::1]2000\" has something between ] and the "
                                            "port (as in tcp://[::1]:2000)");
    for (const char* device :
         {"tcp://[plc]:2000", "tcp://[127.0.0.1]:2000", "tcp://[::1%]:2000", "tcp://[::g]:2000",
          "tcp://[fe80::1%a-very-long-name]:2000", "tcp://[fe80::1%a b]:2000"})
    {
        EXPECT_EQ(complaint(device), std::string("\"") + device +
                                         "\" has brackets around what is not an IPv6 address (as "
                                         "in tcp://[::1]:2000)");
    }
}

// "1.2" would be 1.0.0.2 for the system, and "5" 0.0.0.5.
TEST(NetworkAddress, WithAHostThatIsNeitherNameNorAddressIsRefused)
{
    for (const char* host :
         {"1.2", "5", "256.1.1.1", "...", "a b", "-a", "a,b", "a\\b", "p\u00FCmp"}) {
        const std::string device = std::string("tcp://") + host + ":9";
        EXPECT_EQ(complaint(QString::fromStdString(device)),
                  "\"" + device +
                      "\" names a host that is neither a name nor an address (letters, digits, - "
                      "and ., or an address such as 192.0.2.7)");
    }
    EXPECT_NE(complaint("tcp://" + QString(254, 'a') + ":9"), "no complaint");
}

TEST(NetworkAddress, WithMoreThanHostAndPortIsRefused)
{
    for (const char* end : {"/", "/line", "?raw", "#1"}) {
        const std::string device = std::string("tcp://plc:2000") + end;
        EXPECT_EQ(complaint(QString::fromStdString(device)),
                  "\"" + device +
                      "\" has something behind the port (leave it out: there are no paths here)");
    }
    EXPECT_EQ(complaint("tcp://me:secret@plc:2000"),
              "\"tcp://me:secret@plc:2000\" names a user (leave it out: these protocols have no "
              "log-in)");
}

TEST(NetworkAddress, ThatWouldAlterATerminalIsShownWithEscapes)
{
    const std::string text = complaint(QString("tcp://plc\x1b[2J\n:2000"));
    EXPECT_NE(text.find("\\x1b"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(PortSettings, TellTheSpeedOnlyWhereThisHostSetsIt)
{
    PortSettings port;
    port.parity = Parity::Even;
    port.device = "/dev/a:b";
    EXPECT_EQ(port.text(), QString("/dev/a:b, 38400 8E1"));
    port.device = "rfc2217://plc:2000";
    EXPECT_EQ(port.text(), QString("rfc2217://plc:2000, 38400 8E1"));
    port.device = "TCP://plc:2000";
    EXPECT_EQ(port.text(), QString("TCP://plc:2000"));
    EXPECT_FALSE(port.setsSpeed());
    EXPECT_TRUE(port.isNetwork());
}
