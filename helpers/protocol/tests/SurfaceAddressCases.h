// Addresses a world, a builder or another client may hand a surface, with
// what the surfaces' address rule says of each: shared by the tests of every
// place such an address enters (the rule itself, build mode's prompts and
// forms, the web and media surfaces, the helpers).
#pragma once

#include <QList>
#include <QString>

struct SurfaceAddressCase
{
    const char* name;
    QString address;
    bool webPage;       ///< a web surface loads it
    bool networkMedia;  ///< a media surface of a world plays it
};

inline QList<SurfaceAddressCase> SurfaceAddressCases()
{
    return {
        {"file", "file:///etc/hostname", false, false},
        {"file, capitals", "FILE:///etc/hostname", false, false},
        {"file with a host", "file://localhost/etc/hostname", false, false},
        {"absolute path", "/etc/hostname", false, false},
        {"relative path", "media/clip.mkv", false, false},
        {"parent path", "../../etc/hostname", false, false},
        {"javascript", "javascript:alert(1)", false, false},
        {"data", "data:text/html,<b>hi</b>", false, false},
        {"qrc", "qrc:/index.html", false, false},
        {"capture device", "v4l2:///dev/video0", false, false},
        {"screen", "screen://", false, false},
        {"ftp", "ftp://example.com/v.mp4", false, false},
        {"http without host", "http://", false, false},
        {"http", "http://127.0.0.1:9/page", true, true},
        {"https, capitals, spaces", "  HTTPS://example.com/v.mp4 ", true, true},
        {"rtsp", "rtsp://camera.example/live", false, true},
        {"rtmp", "rtmp://stream.example/app", false, true},
    };
}
