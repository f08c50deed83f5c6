/*
 * Exercises the memory beneath the XML records: blocks cut from an arena or taken without one,
 * resized, and released. A block may outlive its arena and be released in any order and on another
 * thread, so the tests free blocks scattered, after the arena is gone, or elsewhere than they were
 * made. Others mix parsed records with later ones, and death tests present in AddressSanitizer
 * builds check that misuse is noticed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XmlTreeDump.h"
#include "xml/XmlBlocks.h"
#include "xml/XmlParser.h"

using namespace xtree;

TEST(XmlBlocks, ArenaBlocksAreAlignedAndDistinct) {
    std::vector<void*> handed;
    {
        blocks::Arena arena;
        for (std::size_t size : {1u, 8u, 24u, 72u, 100u, 4000u, 9000u, 70000u}) {
            for (int i = 0; i < 50; ++i) {
                void* block = arena.Allocate(size);
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
                std::memset(block, 0xAB, size);
                handed.push_back(block);
            }
        }
    }
    // The blocks outlive the arena until they are released, in any order.
    for (std::size_t i = 0; i < handed.size(); i += 2) blocks::Release(handed[i]);
    blocks::Releaser releaser;
    for (std::size_t i = 1; i < handed.size(); i += 2) releaser.Release(handed[i]);
}

TEST(XmlBlocks, ResizeKeepsTheContents) {
    blocks::Arena arena;
    for (blocks::Arena* from : {static_cast<blocks::Arena*>(nullptr), &arena}) {
        char* block = static_cast<char*>(blocks::Resize(nullptr, 0, 4, from));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, "abc", 4);
        // size / 2 is what the block holds at that moment: 4 bytes before the first round, 32 KiB
        // before the last.
        for (std::size_t size = 8; size <= 64 * 1024; size *= 2) {
            block = static_cast<char*>(blocks::Resize(block, size / 2, size, from));
            ASSERT_NE(block, nullptr);
            EXPECT_STREQ(block, "abc");
        }
        blocks::Release(block);
    }
    blocks::Release(nullptr);
}

TEST(XmlBlocks, ParsedAndHeapRecordsMix) {
    // A tree built by the scanner, changed afterwards with heap records and
    // moved partly into another document, releases cleanly.
    xml_parser first;
    xml_parser second;
    ASSERT_TRUE(first.load("<r><a x='1'/><b/><c/></r>"));
    ASSERT_TRUE(second.load("<s/>"));
    t_xml_node_struct* r = first.document()->children[0];
    for (int i = 0; i < 100; ++i) xml_node(r).append_child(kind_element).set_name("n");
    xml_node(r->children[0]).append_attribute("y", "2");
    // a has x and y here. With x removed, y moves to index 0, so index 1 is past the end and
    // refused.
    ASSERT_TRUE(remove_attribute(r->children[0], 0));
    EXPECT_FALSE(remove_attribute(r->children[0], 1));
    EXPECT_EQ(xml_test::Dump(r->children[0]), "element 'a' @'y'='2'\n");
    // Its name lies in the first parse buffer: a heap copy lets it move.
    t_xml_node_struct* b = detach_child(r, 1);
    ASSERT_TRUE(xml_node(b).set_name("moved"));
    ASSERT_TRUE(append_child(second.document()->children[0], b, 1));
    first.clear();
    EXPECT_EQ(xml_test::Dump(second.document()), "document\n  element 's'\n    element 'moved'\n");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(XmlBlocksDeathTest, OverrunOfAPageBlockIsCaught) {
    blocks::Arena arena;
    char* block = static_cast<char*>(arena.Allocate(24));
    // With 16-byte alignment a block of 24 bytes can take up 32, so offset 32 is the first byte
    // surely outside it.
    EXPECT_DEATH(block[32] = 1, "AddressSanitizer");
    blocks::Release(block);
}

TEST(XmlBlocksDeathTest, UseOfAReleasedPageBlockIsCaught) {
    blocks::Arena arena;
    char* block = static_cast<char*>(arena.Allocate(24));
    char* other = static_cast<char*>(arena.Allocate(24));  // keeps the page alive
    blocks::Release(block);
    EXPECT_DEATH(block[0] = 1, "AddressSanitizer");
    blocks::Release(other);
}
#endif

TEST(XmlBlocks, DocumentsMadeAndReleasedOnManyThreads) {
    // Pages are shared by the blocks of one parse; documents parsed on one
    // thread are released on another.
    std::string text = "<settings>";
    for (int i = 0; i < 300; ++i) text += "<key name='k" + std::to_string(i) + "'>value</key>";
    text += "</settings>";
    const int threads = 8;
    std::mutex lock;
    std::vector<std::unique_ptr<xml_parser>> handedOver;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int round = 0; round < 40; ++round) {
                auto parser = std::make_unique<xml_parser>();
                // A failed assertion ends this worker's function alone. text is shared by the
                // threads without a lock, so load must not write to it.
                ASSERT_TRUE(parser->load(text.c_str()));
                ASSERT_EQ(parser->document()->children[0]->child_count, 300u);
                std::unique_ptr<xml_parser> other;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    handedOver.push_back(std::move(parser));
                    // The front is older than the parser just added, so a thread can get one that
                    // another thread parsed. One parser stays behind and is released by the main
                    // thread.
                    if (handedOver.size() > 1) {
                        other = std::move(handedOver.front());
                        handedOver.erase(handedOver.begin());
                    }
                }
                // Done after the lock is given up, so that releases can run at the same time as
                // parsing and other releases.
                other.reset();  // released here, parsed on some thread
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
}
