#ifndef LUMETRA_GRAPH_LAYOUTMANAGERPROIFLE_H
#define LUMETRA_GRAPH_LAYOUTMANAGERPROIFLE_H

#include "graph/graph_export.h"
#include "graph/layouttype.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <profilevalues/enumprofile.h>

namespace Graph {

class LayoutManager;

// The profiles of a layout manager: its layout type as an enumeration profile. Until
// disableAutoType, the type follows the number of graphs in the pool.
class GRAPH_EXPORT LayoutManagerProifle : public QObject
{
    Q_OBJECT
public:
    explicit LayoutManagerProifle(LayoutManager *manager, QObject *parent = nullptr);
    ~LayoutManagerProifle() override;

    void disableAutoType();
    bool isAutoType() const { return m_autoType; }

    Profile::EnumProfile<LayoutType> *layoutTypeProfile() const { return m_layoutType.get(); }
    LayoutManager *layoutManager() const { return m_manager; }

    // The pool changed; with auto type on, the type becomes the pool size (1 to 4).
    void updateAutoType();

private:
    QPointer<LayoutManager> m_manager;
    std::unique_ptr<Profile::EnumProfile<LayoutType>> m_layoutType;
    bool m_autoType = true;
};

} // namespace Graph

#endif
