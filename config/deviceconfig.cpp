// SPDX-License-Identifier: MIT
#include "deviceconfig.h"

#include "configkeys.h"
#include "devicereader.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <climits>

namespace {

// A frame dimension as written and, when that is a positive number, its
// value (0 otherwise).
struct Dimension
{
    QString text;
    int value = 0;
    bool valid = false;
};

Dimension dimension(const QString& text)
{
    Dimension d;
    d.text = text;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    d.valid = ok && value > 0;
    d.value = d.valid ? value : 0;
    return d;
}

void readAddress(const DeviceReader& r, DeviceConfig* d)
{
    d->host = r.text("host");
    const QString protocol = r.text("protocol");
    // A group with a URL and no protocol is a camera on the web.
    const QString fallback =
        !r.contains("url") ? QStringLiteral("TCP")
        : r.text("url").trimmed().startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)
            ? QStringLiteral("RTSP")
            : QStringLiteral("HTTP");
    d->protocol = DeviceConfig::protocolFromSetting(r.text("protocol", fallback));
    const QString upper = protocol.trimmed().toUpper();
    if (r.contains("protocol") && upper != QLatin1String("TCP") && upper != QLatin1String("UDP")
        && upper != QLatin1String("RTP") && upper != QLatin1String("HTTP")
        && upper != QLatin1String("RTSP"))
        r.warn(QStringLiteral("protocol"), protocol,
               r.shortName()
                   + QStringLiteral(
                         "unknown protocol \"%1\" (TCP, UDP, RTP, HTTP or RTSP); the device is "
                         "reached over TCP")
                         .arg(protocol));

    const QString portText = r.text("port");
    if (d->protocol == DeviceProtocol::Http || d->protocol == DeviceProtocol::Rtsp) {
        // The URL names host and port.
        d->portUsable = true;
        return;
    }
    // The number as the worker has always been given it; whether it can be
    // used is decided on the trimmed text.
    d->port = QVariant(portText).toInt();
    bool ok = false;
    const int port = portText.trimmed().toInt(&ok);
    d->portUsable = ok && port >= 1 && port <= 65535;
    if (!r.contains("port"))
        r.warn(QStringLiteral("port"), QString(),
               r.shortName() + QStringLiteral("no port given; the device is not connected"));
    else if (!d->portUsable)
        r.warn(QStringLiteral("port"), portText,
               r.shortName()
                   + QStringLiteral("port \"%1\" is not a number from 1 to 65535; the device is "
                                    "not connected")
                         .arg(portText));
}

void readEncoding(const DeviceReader& r, DeviceConfig* d)
{
    const QString encoding = r.text("encoding");
    const QString lower = encoding.trimmed().toLower();
    if (lower == QLatin1String("h264"))
        d->encoding = RtpEncoding::H264;
    else if (r.contains("encoding") && lower != QLatin1String("jpeg"))
        r.warn(QStringLiteral("encoding"), encoding,
               r.shortName()
                   + QStringLiteral("unknown encoding \"%1\" (jpeg or h264); RTP packets are "
                                    "taken for JPEG")
                         .arg(encoding));
}

// Whether `host` is written as a dotted IPv4 multicast group.
bool dottedGroup(const QString& host)
{
    const QStringList parts = host.trimmed().split(QLatin1Char('.'));
    bool ok = false;
    const int first = parts.value(0).toInt(&ok);
    return parts.size() == 4 && ok && first >= 224 && first <= 239;
}

void readMulticastInterface(const DeviceReader& r, DeviceConfig* d)
{
    d->multicastInterface = r.text("interface").trimmed();
    // An RTSP server names its group in the session's set-up.
    if (d->multicastInterface.isEmpty() || d->protocol == DeviceProtocol::Rtsp)
        return;
    const bool datagrams = d->protocol == DeviceProtocol::Udp || d->protocol == DeviceProtocol::Rtp;
    // A host name may still name a group; only a dotted unicast address is
    // known not to.
    const QString host = d->host.trimmed();
    const bool unicast = !dottedGroup(host) && !host.isEmpty() && host.at(0).isDigit();
    if (!datagrams || unicast)
        r.warn(QStringLiteral("interface"), d->multicastInterface,
               r.shortName()
                   + QStringLiteral("interface=\"%1\" is used only for UDP and RTP with a "
                                    "multicast host (224.0.0.0 to 239.255.255.255); ignored")
                         .arg(d->multicastInterface));
}

void readQuietLimit(const DeviceReader& r, DeviceConfig* d)
{
    const QString quiet = r.text("quiet_ms");
    bool quietOk = false;
    const int quietMs = quiet.trimmed().toInt(&quietOk);
    if (quietOk && quietMs > 0)
        d->quietMs = quietMs;
    else if (r.contains("quiet_ms"))
        r.warn(QStringLiteral("quiet_ms"), quiet,
               r.shortName()
                   + QStringLiteral("quiet_ms=\"%1\" is not a positive number of milliseconds; "
                                    "%2 is used")
                         .arg(quiet)
                         .arg(d->quietLimitMs()));
    d->source = r.text("source").trimmed();
    readMulticastInterface(r, d);
}

void readFrameSize(const DeviceReader& r, DeviceConfig* d)
{
    const Dimension x = dimension(r.text("sizeX", QStringLiteral("1280")));
    const Dimension y = dimension(r.text("sizeY", QStringLiteral("960")));
    // Bounded so that the transfer buffer's length always fits an int; a
    // larger raw frame could not be assembled anyway.
    const bool tooLarge =
        qint64(x.value) * qint64(y.value) * d->bytesPerPixel() > DeviceConfig::MaxFramePixels;
    d->sizeX = tooLarge ? 0 : x.value;
    d->sizeY = tooLarge ? 0 : y.value;
    if (x.valid && y.valid && !tooLarge)
        return;
    r.warn(!x.valid || tooLarge ? QStringLiteral("sizeX") : QStringLiteral("sizeY"),
           !x.valid || tooLarge ? x.text : y.text,
           r.longName()
               + QStringLiteral("frame size sizeX=\"%1\" sizeY=\"%2\" is not usable (each must be "
                                "a positive number, together at most %3 pixels); raw gray frames "
                                "of this device are not shown, and JPEG frames above the "
                                "resulting transfer buffer of %4 bytes are not shown either")
                     .arg(x.text, y.text)
                     .arg(DeviceConfig::MaxFramePixels / d->bytesPerPixel())
                     .arg(d->transferLength()));
}

void readLimits(const DeviceReader& r, DeviceConfig* d)
{
    d->logFile = r.text("logfile");
    const QString logMaxMb = r.text("log_max_mb");
    if (!logMaxMb.trimmed().isEmpty()) {
        bool ok = false;
        const qint64 mb = logMaxMb.trimmed().toLongLong(&ok);
        if (ok && mb > 0 && mb <= DeviceConfig::MaxLogMaxMb)
            d->logMaxBytes = mb * 1024 * 1024;
        else
            r.warn(QStringLiteral("log_max_mb"), logMaxMb,
                   r.longName()
                       + QStringLiteral("log_max_mb=\"%1\" is not a whole number of MiB from 1 "
                                        "to %2; using %3")
                             .arg(logMaxMb)
                             .arg(DeviceConfig::MaxLogMaxMb)
                             .arg(DeviceConfig::DefaultLogMaxMb));
    }

    const QString maxPixels = r.text("max_pixels");
    if (!maxPixels.isEmpty()) {
        bool ok = false;
        const qint64 value = maxPixels.trimmed().toLongLong(&ok);
        if (ok && value > 0 && value <= DeviceConfig::MaxPixelsLimit)
            d->maxPixels = value;
        else
            r.warn(QStringLiteral("max_pixels"), maxPixels,
                   r.longName()
                       + QStringLiteral("max_pixels=\"%1\" is not a number from 1 to %2; %3 is "
                                        "used")
                             .arg(maxPixels)
                             .arg(DeviceConfig::MaxPixelsLimit)
                             .arg(DeviceConfig::DefaultMaxPixels));
    }

    d->contentOverwrite = r.text("contentoverwrite");
    if (!d->contentOverwrite.isEmpty() && d->contentOverwrite != QLatin1String("image/jpeg")
        && d->contentOverwrite != QLatin1String("video/x-raw-gray")
        && d->contentOverwrite != QLatin1String("video/x-raw-gray16"))
        r.warn(QStringLiteral("contentoverwrite"), d->contentOverwrite,
               r.shortName()
                   + QStringLiteral("contentoverwrite=\"%1\" is neither image/jpeg nor "
                                    "video/x-raw-gray; no frame of this device can be shown")
                         .arg(d->contentOverwrite));
}

// A key of no meaning in a device group is most often a misspelt one.
void warnAboutUnknownKeys(const DeviceReader& r)
{
    for (const QString& key : r.keys()) {
        if (findConfigKey(KeyScope::Device, key) == nullptr)
            r.warn(key, QString(),
                   r.shortName() + QStringLiteral("unknown key \"%1\" is ignored").arg(key));
    }
}

} // namespace

int DeviceConfig::quietLimitMs() const
{
    if (quietMs > 0)
        return quietMs;
    if (protocol == DeviceProtocol::Rtsp)
        return RtspQuietLimitMs;
    return protocol == DeviceProtocol::Tcp || protocol == DeviceProtocol::Http
               ? TcpQuietLimitMs
               : DatagramQuietLimitMs;
}

QString DeviceConfig::withoutCredentials(const QString& url)
{
    // scheme://user:password@host/... -> scheme://host/...
    const int scheme = url.indexOf(QLatin1String("://"));
    const int start = scheme < 0 ? 0 : scheme + 3;
    int end = url.indexOf(QLatin1Char('/'), start);
    for (const QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = url.indexOf(c, start);
        if (at >= 0 && (end < 0 || at < end))
            end = at;
    }
    const int at = url.lastIndexOf(QLatin1Char('@'), end < 0 ? -1 : end - 1);
    if (at < start)
        return url;
    return url.left(start) + url.mid(at + 1);
}

DeviceProtocol DeviceConfig::protocolFromSetting(const QString& value)
{
    const QString upper = value.toUpper();
    if (upper == QLatin1String("UDP"))
        return DeviceProtocol::Udp;
    if (upper == QLatin1String("RTP"))
        return DeviceProtocol::Rtp;
    if (upper == QLatin1String("HTTP"))
        return DeviceProtocol::Http;
    if (upper == QLatin1String("RTSP"))
        return DeviceProtocol::Rtsp;
    return DeviceProtocol::Tcp;
}

DeviceConfig DeviceConfig::read(const QSettings& settings, ConfigWarnings* warnings)
{
    const DeviceReader reader(settings, warnings);
    DeviceConfig d;
    d.name = reader.group();
    readAddress(reader, &d);
    readEncoding(reader, &d);
    readQuietLimit(reader, &d);
    readHttp(reader, &d);
    readGray16(reader, &d);
    readFrameSize(reader, &d);
    readLimits(reader, &d);
    warnAboutUnknownKeys(reader);
    return d;
}

QList<DeviceConfig> DeviceConfig::readAll(QSettings& settings, ConfigWarnings* warnings)
{
    QList<DeviceConfig> devices;
    for (int n = 0; n < MaxDevices && groupExists(settings, n); ++n) {
        settings.beginGroup(QStringLiteral("dev%1").arg(n));
        devices.append(read(settings, warnings));
        settings.endGroup();
    }
    if (devices.size() == MaxDevices && warnings != nullptr) {
        if (std::optional<ConfigWarning> warning = leftOutWarning(groupCount(settings)))
            warnings->append(*warning);
    }
    return devices;
}

bool DeviceConfig::groupExists(QSettings& settings, int n)
{
    return settings.contains(QStringLiteral("dev%1/host").arg(n))
           || settings.contains(QStringLiteral("dev%1/url").arg(n));
}

int DeviceConfig::groupCount(QSettings& settings)
{
    // Ends at the first gap; a file holds only so many groups.
    int n = 0;
    while (n < INT_MAX && groupExists(settings, n))
        ++n;
    return n;
}

std::optional<ConfigWarning> DeviceConfig::leftOutWarning(int groups)
{
    if (groups <= MaxDevices)
        return std::nullopt;
    const QString first = QStringLiteral("dev%1").arg(MaxDevices);
    const QString last = QStringLiteral("dev%1").arg(groups - 1);
    const int leftOut = groups - MaxDevices;
    ConfigWarning warning;
    warning.key = first;
    warning.text =
        leftOut == 1
            ? QStringLiteral("at most %1 devices are opened: group %2 is left out")
                  .arg(MaxDevices)
                  .arg(first)
            : QStringLiteral("at most %1 devices are opened: the %2 groups %3 to %4 are left out")
                  .arg(MaxDevices)
                  .arg(leftOut)
                  .arg(first, last);
    return warning;
}
