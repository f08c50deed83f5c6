#pragma once
// A visitor of xml_node::traverse. The walk calls begin with the node it
// starts from (when the depth is 0), then for_each with every descendant in
// document order, with push and pop around each level, and finally end.
// Any of the three returning false stops the walk.

#include <cstdint>

#include "xml/XmlNode.h"

namespace xtree {

class xml_tree_walker {
public:
    xml_tree_walker() : mDepth(0) {}
    virtual ~xml_tree_walker() {}

    // One level down (up).
    virtual void push() { ++mDepth; }
    virtual void pop() { --mDepth; }
    // The current depth, 0 when negative.
    virtual std::int32_t depth() const { return mDepth > 0 ? mDepth : 0; }
    virtual bool begin(xml_node&) { return true; }
    virtual bool for_each(xml_node& node) = 0;
    virtual bool end(xml_node&) { return true; }

protected:
    std::int32_t mDepth;
};

}  // namespace xtree
