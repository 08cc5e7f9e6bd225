/*
 * Exports the library's symbols while it is built, imports them elsewhere.
 */
#ifndef LUMETRA_UTILS_EXPORT_H
#define LUMETRA_UTILS_EXPORT_H

#include <QtGlobal>

#if defined(LUMETRA_UTILS_BUILDING)
#define UTILS_EXPORT Q_DECL_EXPORT
#else
#define UTILS_EXPORT Q_DECL_IMPORT
#endif

#endif
