#ifndef LUMETRA_GRAPH_LAYOUTTYPE_H
#define LUMETRA_GRAPH_LAYOUTTYPE_H

#include "graph/graph_export.h"

#include <QObject>

namespace Graph {
Q_NAMESPACE_EXPORT(GRAPH_EXPORT)

// Plot-area layouts; the number is how many areas the layout shows. Stored by callers.
enum LayoutType { Layout1 = 1, Layout2 = 2, Layout3 = 3, Layout4 = 4 };
Q_ENUM_NS(LayoutType)

} // namespace Graph

#endif
