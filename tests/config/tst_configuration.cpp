// SPDX-License-Identifier: MIT
// The configuration model: every key of a file read once into typed values,
// with the warnings a user sees, and the key table that --help, the manual
// page and the README must agree with.
#include "configkeys.h"
#include "viewerconfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char* protocolName(DeviceProtocol p)
{
    switch (p) {
    case DeviceProtocol::Tcp:
        return "TCP";
    case DeviceProtocol::Udp:
        return "UDP";
    case DeviceProtocol::Rtp:
        return "RTP";
    case DeviceProtocol::Http:
        return "HTTP";
    case DeviceProtocol::Rtsp:
        return "RTSP";
    }
    return "?";
}

// One device in one line, every typed value in it.
QString describe(const DeviceConfig& d)
{
    return QStringLiteral("%1 %2 %3:%4%5 %6x%7 log=%8/%9MiB max=%10 quiet=%11 source=%12 type=%13")
               .arg(d.name, QLatin1String(protocolName(d.protocol)), d.host)
               .arg(d.port)
               .arg(d.portUsable ? QString() : QStringLiteral("(unusable)"))
               .arg(d.sizeX)
               .arg(d.sizeY)
               .arg(d.logFile)
               .arg(d.logMaxBytes / (1024 * 1024))
               .arg(d.maxPixels)
               .arg(d.quietLimitMs())
               .arg(d.source, d.contentOverwrite)
           + (d.protocol != DeviceProtocol::Rtsp
                  ? QString()
                  : QStringLiteral(" url=%1 user=%2 password=%3 lower=%4")
                        .arg(d.displayUrl(), d.user, d.password)
                        .arg(int(d.rtspTransport)))
           + (d.protocol != DeviceProtocol::Http
                  ? QString()
                  : QStringLiteral(" url=%1 user=%2 password=%3 poll=%4 verify=%5")
                        .arg(d.displayUrl(), d.user, d.password)
                        .arg(d.pollMs)
                        .arg(d.tlsVerify ? 1 : 0))
           + (d.multicastInterface.isEmpty() ? QString()
                                             : QStringLiteral(" interface=") + d.multicastInterface)
           + (!d.gray16
                  ? QString()
                  : QStringLiteral(" gray16 order=%1 levels=%2 buffer=%3")
                        .arg(d.bigEndian ? QStringLiteral("big") : QStringLiteral("little"),
                             d.levels.automatic
                                 ? QStringLiteral("auto")
                                 : QStringLiteral("%1,%2").arg(d.levels.low).arg(d.levels.high))
                        .arg(d.transferLength()))
           + (d.encoding == RtpEncoding::H264 ? QStringLiteral(" encoding=h264") : QString());
}

// A password file for the rows that name one.
QString passwordFile()
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("secret\r\nsecond line\n");
    return path;
}

QString describe(const ViewerConfig& v)
{
    const char* view = v.view == ViewerConfig::View::Tiles    ? "tiles"
                       : v.view == ViewerConfig::View::Newest ? "newest"
                                                              : "unset";
    QString text = QStringLiteral("statusbar=%1 view=%2 record=%3MB")
                       .arg(v.hideStatusBar ? QStringLiteral("hidden") : QStringLiteral("shown"),
                            QLatin1String(view))
                       .arg(v.recordMaxMb);
    if (v.decodeThreads != 0)
        text += QStringLiteral(" decode=%1").arg(v.decodeThreads);
    if (v.historyMb != ViewerConfig::DefaultHistoryMb)
        text += QStringLiteral(" history=%1MB").arg(v.historyMb);
    return text;
}

QString sourceFile(const char* name)
{
    QFile file(QStringLiteral(FRAMESCOPE_SOURCE_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What must appear where a key is documented for its default to count as
// named: every number of the default, or the default itself.
QStringList defaultTokens(const ConfigKey& key)
{
    const QString text = QLatin1String(key.defaultValue);
    QStringList numbers;
    for (auto it = QRegularExpression(QStringLiteral("[0-9]+")).globalMatch(text); it.hasNext();)
        numbers << it.next().captured();
    return numbers.isEmpty() ? QStringList{text} : numbers;
}

const QString Dev0 = QStringLiteral("[dev0]\nhost=127.0.0.1\nport=5000\n");
const QString Defaults =
    QStringLiteral("TCP 127.0.0.1:5000 1280x960 log=/256MiB max=33177600 quiet=1000 source= type=");

} // namespace

class tst_Configuration : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void deviceKey_data();
    void deviceKey();
    void documentsNameEveryKey_data();
    void documentsNameEveryKey();
    void helpFitsTheTerminal();
};

void tst_Configuration::read_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("warnings");

    const QString shown = QStringLiteral("statusbar=shown view=unset record=4096MB");
    const auto dev0 = [](const QString& rest) {
        return QStringList{QStringLiteral("dev0 ") + rest};
    };
    // A device at `address` with every default.
    const auto onDefaults = [](const QString& name, const char* address) {
        return name + QLatin1Char(' ')
               + QString(Defaults).replace(QLatin1String("127.0.0.1:5000"), QLatin1String(address));
    };
    // dev0 with every default but the parts `changes` replaces.
    const auto dev0With = [&](std::initializer_list<std::pair<const char*, const char*>> changes) {
        QString d = Defaults;
        for (const auto& [from, to] : changes)
            d.replace(QLatin1String(from), QLatin1String(to));
        return dev0(d);
    };

    // Enumeration: dev0, dev1, ... up to the first group without host.
    QTest::newRow("empty file: no device") << "" << shown << QStringList{} << QStringList{};
    QTest::newRow("one device, every default") << Dev0 << shown << dev0(Defaults) << QStringList{};
    QTest::newRow("dev0 without host hides dev1") << "[dev0]\nport=1\n[dev1]\nhost=h\nport=2\n"
                                                  << shown << QStringList{} << QStringList{};
    QTest::newRow("a gap ends the devices: dev3 is not looked at")
        << "[dev0]\nhost=a\nport=1\n[dev1]\nhost=b\nport=2\n[dev3]\nhost=c\nport=3\n"
        << shown << QStringList{onDefaults("dev0", "a:1"), onDefaults("dev1", "b:2")}
        << QStringList{};
    QTest::newRow("dev00 is not dev0") << "[dev00]\nhost=a\nport=1\n"
                                       << shown << QStringList{} << QStringList{};
    // At most MaxDevices are opened; one warning names the groups left out.
    const auto groups = [](int count) {
        QString ini;
        for (int n = 0; n < count; ++n)
            ini += QStringLiteral("[dev%1]\nhost=h\nport=1\n").arg(n);
        return ini;
    };
    QStringList opened;
    for (int n = 0; n < DeviceConfig::MaxDevices; ++n)
        opened << onDefaults(QStringLiteral("dev%1").arg(n), "h:1");
    QTest::newRow("1024 devices: none left out")
        << groups(1024) << shown << opened << QStringList{};
    QTest::newRow("1025 groups: the last left out")
        << groups(1025) << shown << opened
        << QStringList{"at most 1024 devices are opened: group dev1024 is left out"};
    QTest::newRow("1030 groups and one after a gap: six left out")
        << groups(1030) + "[dev1031]\nhost=h\nport=1\n"
        << shown << opened
        << QStringList{"at most 1024 devices are opened: the 6 groups dev1024 to dev1029 are "
                       "left out"};
    QTest::newRow("an empty host still makes a device")
        << "[dev0]\nhost=\nport=5000\n"
        << shown << dev0With({{"127.0.0.1", ""}}) << QStringList{};

    // Cameras on the web: a url makes a device, HTTP unless told otherwise.
    const QString httpDefaults =
        QStringLiteral("HTTP :0 1280x960 log=/256MiB max=33177600 quiet=1000 source= type=");
    QTest::newRow("url without host makes a device and goes on to the next")
        << "[dev0]\nurl=http://cam/video.mjpg\n[dev1]\nurl=https://u:secret@cam2/s.jpg\n"
           "poll_ms=500\nuser=admin\npassword_file="
               + passwordFile() + "\n[dev2]\nhost=h\nport=1\n"
        << shown
        << QStringList{"dev0 " + httpDefaults
                           + " url=http://cam/video.mjpg user= password= "
                             "poll=0 verify=1",
                       "dev1 " + httpDefaults
                           + " url=https://cam2/s.jpg user=admin "
                             "password=secret poll=500 verify=1",
                       "dev2 TCP h:1 1280x960 log=/256MiB max=33177600 quiet=1000 source= type="}
        << QStringList{};
    QTest::newRow("HTTP without url")
        << "[dev0]\nhost=h\nprotocol=http\n"
        << shown
        << dev0("HTTP h:0 1280x960 log=/256MiB max=33177600 quiet=1000 source= type= url= user= "
                "password= poll=0 verify=1")
        << QStringList{"dev0: protocol=HTTP needs url=http://HOST[:PORT]/PATH; the device is not "
                       "connected"};
    QTest::newRow("HTTP: bad url, poll_ms and tls_verify; the password is never shown")
        << "[dev0]\nurl=ftp://me:secret@cam/x\npoll_ms=fast\ntls_verify=yes\npassword=secret\n"
        << shown << dev0(httpDefaults + " url=ftp://cam/x user= password=secret poll=0 verify=1")
        << QStringList{"dev0: url \"ftp://cam/x\" does not start with http:// or https://; the "
                       "device is not connected",
                       "dev0: poll_ms=\"fast\" is not a number of milliseconds from 0 to "
                       "86400000; the URL is read as a stream",
                       "dev0: tls_verify=\"yes\" is neither 0 nor 1; certificates are verified"};
    QTest::newRow("tls_verify=0 warns; a missing password file leaves the password key")
        << "[dev0]\nurl=https://cam/\ntls_verify=0\npassword=secret\npassword_file=/nonexistent\n"
        << shown << dev0(httpDefaults + " url=https://cam/ user= password=secret poll=0 verify=0")
        << QStringList{"dev0: password_file \"/nonexistent\" cannot be read (No such file or "
                       "directory); password is used",
                       "dev0: tls_verify=0: the server's certificate is not verified, so anyone "
                       "on the way can pose as the camera"};
    QTest::newRow("HTTP keys in a TCP group have no effect")
        << Dev0 + "protocol=TCP\nurl=http://cam/\n"
        << shown << dev0(Defaults)
        << QStringList{"dev0: url is used with protocol=HTTP only; ignored"};

    // RTSP cameras: an rtsp:// url makes the group RTSP; the HTTP-only keys
    // have no effect there.
    const QString rtspDefaults =
        QStringLiteral("RTSP :0 1280x960 log=/256MiB max=33177600 quiet=10000 source= type=");
    QTest::newRow("rtsp url without protocol, transports")
        << "[dev0]\nurl=RTSP://me:pw@cam/live\n[dev1]\nprotocol=rtsp\nurl=rtsp://cam2:8554/a\n"
           "rtsp_transport=TCP\n[dev2]\nurl=rtsp://cam3/\nrtsp_transport=udp\n"
        << shown
        << QStringList{"dev0 " + rtspDefaults + " url=RTSP://cam/live user= password= lower=0",
                       "dev1 " + rtspDefaults + " url=rtsp://cam2:8554/a user= password= lower=2",
                       "dev2 " + rtspDefaults + " url=rtsp://cam3/ user= password= lower=1"}
        << QStringList{};
    QTest::newRow("RTSP: bad url, bad transport, HTTP-only keys")
        << "[dev0]\nprotocol=RTSP\nurl=http://cam/\nrtsp_transport=sctp\npoll_ms=5\n"
        << shown << dev0(rtspDefaults + " url=http://cam/ user= password= lower=0")
        << QStringList{"dev0: poll_ms is used with protocol=HTTP only; ignored",
                       "dev0: url \"http://cam/\" does not start with rtsp://; the device is not "
                       "connected",
                       "dev0: rtsp_transport=\"sctp\" is not udp, tcp or auto; auto is used"};
    QTest::newRow("RTSP: interface for the group a multicast-only server names")
        << "[dev0]\nurl=rtsp://cam/\ninterface=eth0\n"
        << shown << dev0(rtspDefaults + " url=rtsp://cam/ user= password= lower=0 interface=eth0")
        << QStringList{};
    QTest::newRow("rtsp_transport in a TCP group has no effect")
        << Dev0 + "rtsp_transport=tcp\n"
        << shown << dev0(Defaults)
        << QStringList{"dev0: rtsp_transport is used with protocol=RTSP only; ignored"};

    // How a device is reached.
    QTest::newRow("protocol in any case")
        << Dev0 + "protocol=rtp\n"
        << shown << dev0With({{"TCP", "RTP"}, {"quiet=1000", "quiet=60000"}}) << QStringList{};
    QTest::newRow("unknown protocol: TCP, with a warning")
        << Dev0 + "protocol=tcp6\n"
        << shown << dev0(Defaults)
        << QStringList{
               "dev0: unknown protocol \"tcp6\" (TCP, UDP, RTP, HTTP or RTSP); the device is "
               "reached over TCP"};
    QTest::newRow("no port") << "[dev0]\nhost=h\n"
                             << shown << dev0With({{"127.0.0.1:5000", "h:0(unusable)"}})
                             << QStringList{"dev0: no port given; the device is not connected"};
    QTest::newRow("port out of range is not wrapped")
        << "[dev0]\nhost=h\nport=70000\n"
        << shown << dev0With({{"127.0.0.1:5000", "h:70000(unusable)"}})
        << QStringList{"dev0: port \"70000\" is not a number from 1 to 65535; the device is not "
                       "connected"};
    QTest::newRow("port not a number reads as 0")
        << "[dev0]\nhost=h\nport=http\n"
        << shown << dev0With({{"127.0.0.1:5000", "h:0(unusable)"}})
        << QStringList{"dev0: port \"http\" is not a number from 1 to 65535; the device is not "
                       "connected"};
    QTest::newRow("quiet_ms and source")
        << Dev0 + "protocol=UDP\nquiet_ms=5000\nsource= 10.0.0.5:5004 \n"
        << shown
        << dev0With(
               {{"TCP", "UDP"}, {"quiet=1000", "quiet=5000"}, {"source=", "source=10.0.0.5:5004"}})
        << QStringList{};
    QTest::newRow("multicast group joined on a named interface")
        << "[dev0]\nhost=239.1.2.3\nport=5004\nprotocol=RTP\ninterface= eth0 \n"
        << shown
        << dev0With({{"TCP", "RTP"},
                     {"127.0.0.1:5000", "239.1.2.3:5004"},
                     {"quiet=1000", "quiet=60000"},
                     {"type=", "type= interface=eth0"}})
        << QStringList{};
    QTest::newRow("interface with a unicast host: ignored, with a warning")
        << Dev0 + "protocol=UDP\ninterface=lo\n"
        << shown
        << dev0With(
               {{"TCP", "UDP"}, {"quiet=1000", "quiet=60000"}, {"type=", "type= interface=lo"}})
        << QStringList{"dev0: interface=\"lo\" is used only for UDP and RTP with a multicast host "
                       "(224.0.0.0 to 239.255.255.255); ignored"};
    QTest::newRow("quiet_ms not a number: the protocol's default, with a warning")
        << Dev0 + "quiet_ms=abc\n"
        << shown << dev0(Defaults)
        << QStringList{"dev0: quiet_ms=\"abc\" is not a positive number of milliseconds; 1000 "
                       "is used"};
    QTest::newRow("quiet_ms zero: the protocol's default, with a warning")
        << Dev0 + "quiet_ms=0\n"
        << shown << dev0(Defaults)
        << QStringList{"dev0: quiet_ms=\"0\" is not a positive number of milliseconds; 1000 "
                       "is used"};
    QTest::newRow("quiet_ms negative: the protocol's default, with a warning")
        << Dev0 + "quiet_ms=-1\n"
        << shown << dev0(Defaults)
        << QStringList{"dev0: quiet_ms=\"-1\" is not a positive number of milliseconds; 1000 "
                       "is used"};
    QTest::newRow("quiet_ms 2^63, beyond any integer: the protocol's default, with a warning")
        << Dev0 + "quiet_ms=9223372036854775808\n"
        << shown << dev0(Defaults)
        << QStringList{"dev0: quiet_ms=\"9223372036854775808\" is not a positive number of "
                       "milliseconds; 1000 "
                       "is used"};

    // Frame size and limits.
    QTest::newRow("raw frame size")
        << Dev0 + "sizeX=640\nsizeY=480\n"
        << shown << dev0With({{"1280x960", "640x480"}}) << QStringList{};
    QTest::newRow("a size that is not positive reads as 0")
        << Dev0 + "sizeX=-640\n"
        << shown << dev0With({{"1280x960", "0x960"}})
        << QStringList{"Device group \"dev0\": frame size sizeX=\"-640\" sizeY=\"960\" is not "
                       "usable (each must be a positive number, together at most 67108864 "
                       "pixels); raw gray frames of this device are not shown, and JPEG frames "
                       "above the resulting transfer buffer of 1024 bytes are not shown either"};
    QTest::newRow("a size beyond 64 Mi pixels: 0 x 0")
        << Dev0 + "sizeX=65536\nsizeY=1025\n"
        << shown << dev0With({{"1280x960", "0x0"}})
        << QStringList{"Device group \"dev0\": frame size sizeX=\"65536\" sizeY=\"1025\" is not "
                       "usable (each must be a positive number, together at most 67108864 "
                       "pixels); raw gray frames of this device are not shown, and JPEG frames "
                       "above the resulting transfer buffer of 1024 bytes are not shown either"};
    QTest::newRow("log, its limit, max_pixels, content type")
        << Dev0 + "logfile=d.log\nlog_max_mb=2\nmax_pixels=90\ncontentoverwrite=video/x-raw-gray\n"
        << shown
        << dev0With({{"log=/256MiB", "log=d.log/2MiB"},
                     {"max=33177600", "max=90"},
                     {"type=", "type=video/x-raw-gray"}})
        << QStringList{};
    QTest::newRow("limits out of range: defaults, with warnings")
        << Dev0 + "log_max_mb=0\nmax_pixels=4294836226\n"
        << shown << dev0(Defaults)
        << QStringList{"Device group \"dev0\": log_max_mb=\"0\" is not a whole number of MiB "
                       "from 1 to 1073741824; using 256",
                       "Device group \"dev0\": max_pixels=\"4294836226\" is not a number from 1 "
                       "to 4294836225; 33177600 is used"};
    QTest::newRow("an unknown content type is kept, with a warning")
        << Dev0 + "contentoverwrite=foo/bar\n"
        << shown << dev0With({{"type=", "type=foo/bar"}})
        << QStringList{"dev0: contentoverwrite=\"foo/bar\" is neither image/jpeg nor "
                       "video/x-raw-gray; no frame of this device can be shown"};
    // 16-bit gray: any of its keys makes the transfer buffer two bytes a
    // pixel; values that cannot work fall back with a warning.
    const QString gray16 = Defaults + QStringLiteral(" gray16 order=%1 levels=%2 buffer=2458624");
    QTest::newRow("16-bit gray: byte order and fixed levels")
        << Dev0 + "pixel_order=BIG\nlevels= 100 , 4000\n"
        << shown << dev0(gray16.arg("big", "100,4000")) << QStringList{};
    QTest::newRow("16-bit gray: levels alone, automatic")
        << Dev0 + "levels=auto\n"
        << shown << dev0(gray16.arg("little", "auto")) << QStringList{};
    QTest::newRow("16-bit gray: by its content type")
        << Dev0 + "contentoverwrite=video/x-raw-gray16\n"
        << shown
        << dev0(QString(gray16.arg("little", "auto"))
                    .replace(QLatin1String("type="), QLatin1String("type=video/x-raw-gray16")))
        << QStringList{};
    QTest::newRow("16-bit gray: bad order and levels fall back")
        << Dev0 + "pixel_order=middle\nlevels=500,500\n"
        << shown << dev0(gray16.arg("little", "auto"))
        << QStringList{"Device group \"dev0\": pixel_order=\"middle\" is neither little nor "
                       "big; 16-bit gray pixels are read little-endian",
                       "Device group \"dev0\": levels=\"500,500\" is neither auto nor LOW,HIGH "
                       "with 0 <= LOW < HIGH <= 65535; levels are set automatically"};
    for (const char* bad : {"-1,10", "0,65536", "10", "a,b", "1,2,3"})
        QTest::addRow("levels=%s falls back", bad)
            << Dev0 + QStringLiteral("levels=%1\n").arg(QLatin1String(bad)) << shown
            << dev0(gray16.arg("little", "auto"))
            << QStringList{QStringLiteral("Device group \"dev0\": levels=\"%1\" is neither auto "
                                          "nor LOW,HIGH with 0 <= LOW < HIGH <= 65535; levels are "
                                          "set automatically")
                               .arg(QLatin1String(bad))};
    QTest::newRow("16-bit gray: half the pixels fit")
        << Dev0 + "sizeX=8192\nsizeY=4097\npixel_order=little\n"
        << shown
        << dev0(QString(gray16.arg("little", "auto"))
                    .replace(QLatin1String("1280x960"), QLatin1String("0x0"))
                    .replace(QLatin1String("2458624"), QLatin1String("1024")))
        << QStringList{"Device group \"dev0\": frame size sizeX=\"8192\" sizeY=\"4097\" is not "
                       "usable (each must be a positive number, together at most 33554432 "
                       "pixels); raw gray frames of this device are not shown, and JPEG frames "
                       "above the resulting transfer buffer of 1024 bytes are not shown either"};
    QTest::newRow("a misspelt key")
        << Dev0 + "protcol=RTP\n"
        << shown << dev0(Defaults) << QStringList{"dev0: unknown key \"protcol\" is ignored"};

    // Window-wide keys.
    QTest::newRow("no_statusbar=1 hides the status bar")
        << "no_statusbar=1\n"
        << "statusbar=hidden view=unset record=4096MB" << QStringList{} << QStringList{};
    QTest::newRow("no_statusbar=0 shows it") << "[General]\nno_statusbar=0\n"
                                             << shown << QStringList{} << QStringList{};
    QTest::newRow("no_statusbar not a number shows it, with a warning")
        << "[General]\nno_statusbar=yes\n"
        << shown << QStringList{}
        << QStringList{"no_statusbar=\"yes\" is not a number; the status bar is shown"};
    QTest::newRow("no_statusbar in a device group has no effect")
        << Dev0 + "no_statusbar=1\n"
        << shown << dev0(Defaults) << QStringList{"dev0: unknown key \"no_statusbar\" is ignored"};
    QTest::newRow("view and record_max_mb")
        << "[General]\nview=Tiles\nrecord_max_mb=10\n"
        << "statusbar=shown view=tiles record=10MB" << QStringList{} << QStringList{};
    QTest::newRow("record_max_mb with spaces")
        << "[General]\nrecord_max_mb= 12 \n"
        << "statusbar=shown view=unset record=12MB" << QStringList{} << QStringList{};
    for (const char* bad : {"0", "lots", "99999999999999"})
        QTest::addRow("record_max_mb=%s: the default, with a warning", bad)
            << QStringLiteral("[General]\nrecord_max_mb=%1\n").arg(QLatin1String(bad)) << shown
            << QStringList{}
            << QStringList{QStringLiteral("record_max_mb \"%1\" is not a positive number; "
                                          "recordings end at 4096 MB")
                               .arg(QLatin1String(bad))};
    QTest::newRow("history_mb") << "[General]\nhistory_mb=64\n"
                                << shown + " history=64MB" << QStringList{} << QStringList{};
    QTest::newRow("history_mb=0 keeps no frames")
        << "[General]\nhistory_mb=0\n"
        << shown + " history=0MB" << QStringList{} << QStringList{};
    for (const char* bad : {"-1", "much", "1048577"})
        QTest::addRow("history_mb=%s: the default, with a warning", bad)
            << QStringLiteral("[General]\nhistory_mb=%1\n").arg(QLatin1String(bad)) << shown
            << QStringList{}
            << QStringList{QStringLiteral("history_mb \"%1\" is not a number of MiB from 0 to "
                                          "1048576; 256 MiB of frames are kept")
                               .arg(QLatin1String(bad))};
    QTest::newRow("decode_threads")
        << "[General]\ndecode_threads= 3 \n"
        << "statusbar=shown view=unset record=4096MB decode=3" << QStringList{} << QStringList{};
    QTest::newRow("decode_threads=0: one per core") << "[General]\ndecode_threads=0\n"
                                                    << shown << QStringList{} << QStringList{};
    for (const char* bad : {"-1", "65", "many"})
        QTest::addRow("decode_threads=%s: one per core, with a warning", bad)
            << QStringLiteral("[General]\ndecode_threads=%1\n").arg(QLatin1String(bad)) << shown
            << QStringList{}
            << QStringList{QStringLiteral("decode_threads \"%1\" is not a number from 0 to 64; "
                                          "one decoding thread per core is used")
                               .arg(QLatin1String(bad))};
    QTest::newRow("stats_seconds is a known key") << "[General]\nstats_seconds=60\n"
                                                  << shown << QStringList{} << QStringList{};
    for (const char* bad : {"0", "-5", "86401", "ten"})
        QTest::addRow("stats_seconds=%s: the default, with a warning", bad)
            << QStringLiteral("[General]\nstats_seconds=%1\n").arg(QLatin1String(bad)) << shown
            << QStringList{}
            << QStringList{QStringLiteral("stats_seconds \"%1\" is not a number of seconds from 1 "
                                          "to 86400; 600 s of frame records are kept")
                               .arg(QLatin1String(bad))};
    QTest::newRow("statistics=1 is a known key") << "[General]\nstatistics=1\n"
                                                 << shown << QStringList{} << QStringList{};
    QTest::newRow("statistics neither 0 nor 1")
        << "[General]\nstatistics=yes\n"
        << shown << QStringList{}
        << QStringList{"statistics=\"yes\" is neither 0 nor 1; the statistics panel is as it "
                       "was left"};
    QTest::newRow("unknown view and a bad record limit")
        << "[General]\nview=grid\nrecord_max_mb=-1\n"
        << shown << QStringList{}
        << QStringList{"view=\"grid\" is not known (tiles or newest); the newest frame is shown",
                       "record_max_mb \"-1\" is not a positive number; recordings end at 4096 MB"};
}

void tst_Configuration::read()
{
    QFETCH(QString, ini);
    QFETCH(QString, viewer);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, warnings);

    const Configuration c = Configuration::fromText(ini.toUtf8());
    QCOMPARE(describe(c.viewer), viewer);
    QStringList read;
    for (const DeviceConfig& d : c.devices)
        read << describe(d);
    QCOMPARE(read, devices);
    QStringList said;
    for (const ConfigWarning& w : c.warnings) {
        said << w.text;
        // Each warning names its key and the value as written.
        QVERIFY2(w.text.contains(w.key), qPrintable(w.text));
        QVERIFY2(w.text.contains(w.value), qPrintable(w.text));
        QVERIFY2(!w.text.contains(QLatin1String("secret")), qPrintable(w.text));
    }
    QCOMPARE(said, warnings);
}

void tst_Configuration::deviceKey_data()
{
    QTest::addColumn<QString>("keys");     // lines added to a device group
    QTest::addColumn<QString>("expected"); // a part of describe()
    QTest::addColumn<bool>("warns");
    const auto size = [](const char* name, const QString& keys, const char* shown, bool warns) {
        QTest::addRow("frame size: %s", name) << keys << QString::fromLatin1(shown) << warns;
    };
    size("defaults", "", " 1280x960 ", false);
    size("640 x 480", "sizeX=640\nsizeY=480\n", " 640x480 ", false);
    size("largest frame", "sizeX=8192\nsizeY=8192\n", " 8192x8192 ", false);
    size("not a number", "sizeX=wide\n", " 0x960 ", true);
    size("zero height", "sizeX=640\nsizeY=0\n", " 640x0 ", true);
    size("both negative", "sizeX=-65536\nsizeY=-65536\n", " 0x0 ", true);
    size("product beyond int", "sizeX=65536\nsizeY=65536\n", " 0x0 ", true);
    size("product beyond bound", "sizeX=8193\nsizeY=8192\n", " 0x0 ", true);
    size("beyond int range", "sizeX=99999999999\nsizeY=2\n", " 0x2 ", true);

    const auto logLimit = [](const char* name, const char* value, int mib, bool warns) {
        QTest::addRow("log_max_mb: %s", name)
            << QStringLiteral("log_max_mb=%1\n").arg(QLatin1String(value))
            << QStringLiteral("/%1MiB ").arg(mib) << warns;
    };
    logLimit("one", "1", 1, false);
    logLimit("spaces around", " 64 ", 64, false);
    logLimit("zero", "0", 256, true);
    logLimit("negative", "-5", 256, true);
    logLimit("not a number", "lots", 256, true);
    logLimit("fraction", "0.5", 256, true);
    logLimit("overflowing", "99999999999999", 256, true);

    const auto maxPixels = [](const char* name, const char* value, const char* shown, bool warns) {
        QTest::addRow("max_pixels: %s", name)
            << QStringLiteral("max_pixels=%1\n").arg(QLatin1String(value))
            << QStringLiteral(" max=%1 ").arg(QLatin1String(shown)) << warns;
    };
    maxPixels("640 x 480", "307200", "307200", false);
    maxPixels("beyond int", "4294836225", "4294836225", false);
    maxPixels("zero", "0", "33177600", true);
    maxPixels("negative", "-5", "33177600", true);
    maxPixels("not a number", "8K", "33177600", true);
    maxPixels("beyond any JPEG", "4294836226", "33177600", true);

    const auto encoding = [](const char* name, const char* keys, const char* shown, bool warns) {
        QTest::addRow("encoding: %s", name)
            << QString::fromLatin1(keys) << QString::fromLatin1(shown) << warns;
    };
    encoding("h264, any case", "protocol=RTP\nencoding= H264 \n", " encoding=h264", false);
    encoding("jpeg", "protocol=RTP\nencoding=jpeg\n", " type=", false);
    encoding("unknown: jpeg, with a warning", "protocol=RTP\nencoding=h265\n", " type=", true);
}

// One key's value as the device gets it, and whether the user is warned.
void tst_Configuration::deviceKey()
{
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(bool, warns);
    const Configuration c = Configuration::fromText((Dev0 + keys).toUtf8());
    QCOMPARE(c.devices.size(), 1);
    const DeviceConfig& d = c.devices.first();
    QVERIFY2(describe(d).contains(expected), qPrintable(describe(d)));
    QCOMPARE(!c.warnings.isEmpty(), warns);
    // The transfer buffer a usable size gives always fits an int.
    QCOMPARE(qint64(d.transferLength()), qint64(d.sizeX) * d.sizeY + 1024);
}

void tst_Configuration::documentsNameEveryKey_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::newRow("--help") << "help" << configKeysHelp();
    QTest::newRow("README") << "readme" << sourceFile("README.md");
    QTest::newRow("manual page") << "man" << sourceFile("packaging/man/framescope.1");
}

// Every key of the table, with its default, in each document: the entry
// that documents the key (a table row of the README, a paragraph of the
// manual page, the lines of --help) names the default.
void tst_Configuration::documentsNameEveryKey()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    QVERIFY(!text.isEmpty());
    for (const ConfigKey& key : configKeys()) {
        const QString name = QLatin1String(key.name);
        QString entry;
        if (where == QLatin1String("readme")) {
            // The Default column of the configuration table's row whose
            // key column names it.
            const QRegularExpression row(
                QStringLiteral("\\n\\|[^|\\n]*\\|[^|\\n]*`%1`[^|\\n]*\\|([^|\\n]*)\\|").arg(name));
            entry = row.match(text).captured(1);
        } else if (where == QLatin1String("man")) {
            // From the .TP naming it to the next .TP or section.
            const QRegularExpression para(
                QStringLiteral("\\n\\.TP\\n\\.BR? [^\\n]*\\b%1\\b[^\\n]*\\n(.(?!\\n\\.(TP|SH)))*.")
                    .arg(name),
                QRegularExpression::DotMatchesEverythingOption);
            entry = para.match(text).captured();
        } else {
            const QRegularExpression lines(
                QStringLiteral("\\n  %1=[^\\n]*(\\n {4,}[^\\n]*)*").arg(name));
            entry = lines.match(text).captured();
        }
        QVERIFY2(!entry.isEmpty(),
                 qPrintable(QStringLiteral("%1 does not name %2").arg(where, name)));
        if (key.defaultValue == nullptr)
            continue;
        for (const QString& token : defaultTokens(key))
            QVERIFY2(entry.contains(token),
                     qPrintable(QStringLiteral("%1: %2 without its default %3: %4")
                                    .arg(where, name, token, entry)));
    }
}

void tst_Configuration::helpFitsTheTerminal()
{
    for (const QString& line : configKeysHelp().split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 79, qPrintable(line));
}

QTEST_GUILESS_MAIN(tst_Configuration)
#include "tst_configuration.moc"
