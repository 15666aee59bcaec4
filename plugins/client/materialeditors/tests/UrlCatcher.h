// Keeps the addresses the desktop is asked to open (a handler of
// QDesktopServices::setUrlHandler, slot "Open").
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};
