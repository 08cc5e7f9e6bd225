#ifndef LUMETRA_QWK_EXPORT_H
#define LUMETRA_QWK_EXPORT_H

#include <QtGlobal>

#if defined(LUMETRA_QWK_BUILDING)
#define QWK_EXPORT Q_DECL_EXPORT
#else
#define QWK_EXPORT Q_DECL_IMPORT
#endif

#endif
