#pragma once
// Memory of the record tree. Records, attribute records and pointer arrays
// are blocks: each carries a small header in front of it that names the
// page it was carved from, or none for a block of its own on the heap.
//
// A parse fills pages through an Arena, so building a tree costs a pointer
// bump per block instead of a heap call; a page goes back to the heap once
// the arena has moved on and its last block is released. Blocks made after
// parsing come from the heap. Both kinds are released the same way, so code
// that changes a tree never needs to know where a block came from - but it
// must release records, attribute records and arrays only through this
// allocator (free_tree, free_attribute, remove_attribute), never with free.
//
// Texts are not blocks: heap copies of names and values are plain malloc
// allocations, released with free.

#include <cstddef>

#include "xml/XmlNode.h"

namespace xtree {
namespace blocks {

struct Page;

// Hands out blocks from pages for one parse. Pages start small (so a short
// message costs little) and double up to a limit. Used by one thread.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Lets go of the page being filled; it lives on while blocks use it.
    ~Arena();

    // A block of size bytes (8-byte aligned at least), or none when memory
    // runs out. Large blocks come from the heap.
    void* Allocate(std::size_t size);

private:
    bool NewPage(std::size_t need);
    void DropPage();

    Page* mPage = nullptr;
    char* mNext = nullptr;
    char* mEnd = nullptr;
    std::size_t mHandedOut = 0;  // blocks carved from mPage
    std::size_t mNextPageSize = 0;
};

// A block from arena, or from the heap when arena is none. None when memory
// runs out.
void* Allocate(std::size_t size, Arena* arena);
// A block of newSize bytes holding the first oldSize bytes of block (which
// may be none), from arena or the heap; block is released. None when memory
// runs out; block is then unchanged.
void* Resize(void* block, std::size_t oldSize, std::size_t newSize, Arena* arena);
// Releases a block of either kind; none is ignored.
void Release(void* block);

// Releases many blocks in a row, settling the page counts once per run of
// blocks from the same page. Settles the rest when destroyed.
class Releaser {
public:
    Releaser() = default;
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    ~Releaser() { Flush(); }

    void Release(void* block);
    void Flush();

private:
    Page* mPage = nullptr;
    std::size_t mPending = 0;
};

// The record functions of XmlNode.h with the blocks taken from arena (the
// heap when none): what the scanner builds its tree with.
t_xml_node_struct* NewNode(node_kind kind, Arena* arena);
t_xml_node_struct* AppendNode(t_xml_node_struct* parent, node_kind kind, long grow, Arena* arena);
t_xml_attribute_struct* AppendAttribute(t_xml_node_struct* node, long grow, Arena* arena);

}  // namespace blocks
}  // namespace xtree
