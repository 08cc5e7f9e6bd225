/*
 * Registers itself as the handler for one URL scheme while alive, collecting opened URLs instead
 * of launching them.
 */
#include "desktopurlcatcher.h"

#include <QDesktopServices>

DesktopUrlCatcher::DesktopUrlCatcher(const QString &scheme) : m_scheme(scheme)
{
    QDesktopServices::setUrlHandler(m_scheme, this, "open");
}

DesktopUrlCatcher::~DesktopUrlCatcher()
{
    QDesktopServices::unsetUrlHandler(m_scheme);
}

void DesktopUrlCatcher::open(const QUrl &url)
{
    urls.append(url);
}
