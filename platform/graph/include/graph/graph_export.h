#ifndef LUMETRA_GRAPH_EXPORT_H
#define LUMETRA_GRAPH_EXPORT_H

#include <QtGlobal>

#if defined(LUMETRA_GRAPH_BUILDING)
#define GRAPH_EXPORT Q_DECL_EXPORT
#else
#define GRAPH_EXPORT Q_DECL_IMPORT
#endif

#endif
