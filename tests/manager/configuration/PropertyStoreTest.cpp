/*
 * Drives a MapPropertyStore with string, integer and pointer values and checks what it grants,
 * keeps and announces. One test asks only for permissions. The other two write and read back
 * values while a ChangeLog, connected to the store's three change signals, lists what was emitted.
 * The last argument of each call lifts the access rules when true; when false, the class at the
 * front of the name decides. Each log is declared after its store, so it is destroyed first and
 * disconnects while the signals still exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuration/PropertyStore.h"
#include "delegate/Signal.h"

using hx::configuration::MapPropertyStore;
using hx::configuration::PropertyStoreInterface;

namespace {

// Records every change the store announces.
class ChangeLog : public hx::delegate::comfort::CallBack {
public:
    explicit ChangeLog(MapPropertyStore& store) {
        store.mStringPropertyChanged.connect(this, &ChangeLog::OnString);
        store.mIntPropertyChanged.connect(this, &ChangeLog::OnInt);
        store.mPointerPropertyChanged.connect(this, &ChangeLog::OnPointer);
    }
    // The slots must end here, while the changes vector and this class's part of the object still
    // exist.
    ~ChangeLog() { disconnect_all(); }
    // The leading letter gives the kind, so writes of two kinds to the same name can be told apart
    // in the log.
    void OnString(PropertyStoreInterface*, const std::string& name) { changes.push_back("s " + name); }
    void OnInt(PropertyStoreInterface*, const std::string& name) { changes.push_back("i " + name); }
    void OnPointer(PropertyStoreInterface*, const std::string& name) { changes.push_back("p " + name); }
    std::vector<std::string> changes;
};

}  // namespace

TEST(PropertyStore, AccessClassTable) {
    MapPropertyStore store;
    // The class must match as a whole: "public_x:y" begins like "public" but gets nothing, and
    // neither does a name with no class or an empty one.
    struct Case {
        const char* name;
        bool read, write;
    } cases[] = {
        {"public:g:x", true, false},       {"public_wr:misc_settings:UserName", true, true},
        {"local_wr:x", false, true},       {"special:x", true, true},
        {"CompressorCacheAddr", false, false}, {"public_x:y", false, false},
        {"", false, false},                {":x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.AccessAllowed(c.name, PropertyStoreInterface::Read, false), c.read) << c.name;
        EXPECT_EQ(store.AccessAllowed(c.name, PropertyStoreInterface::Write, false), c.write) << c.name;
        EXPECT_TRUE(store.AccessAllowed(c.name, PropertyStoreInterface::Read, true)) << c.name;
        EXPECT_TRUE(store.AccessAllowed(c.name, PropertyStoreInterface::Write, true)) << c.name;
    }
    // An access type that is neither Read nor Write is refused even for a class that allows both.
    EXPECT_FALSE(store.AccessAllowed("special:x", static_cast<PropertyStoreInterface::AccessType>(2), false));
}

TEST(PropertyStore, ReadsAndWritesFollowTheAccessClass) {
    MapPropertyStore store;
    ChangeLog log(store);
    std::int32_t value = -1;

    EXPECT_TRUE(store.SetPropertyAsInt("public:x", 5, true));
    EXPECT_TRUE(store.GetPropertyAsInt("public:x", value, false));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(store.SetPropertyAsInt("public:x", 6, false));  // refused, nothing emitted
    EXPECT_EQ(log.changes, std::vector<std::string>{"i public:x"});

    EXPECT_TRUE(store.SetPropertyAsString("local_wr:x", "secret", false));
    std::string text = "unchanged";
    // Write-only without the override: the read fails and must leave the caller's string as it
    // was.
    EXPECT_FALSE(store.GetPropertyAsString("local_wr:x", text, false));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(store.GetPropertyAsString("local_wr:x", text, true));
    EXPECT_EQ(text, "secret");

    int target = 0;
    EXPECT_FALSE(store.SetPropertyAsPointer("CompressorCacheAddr", &target, false));
    EXPECT_TRUE(store.SetPropertyAsPointer("CompressorCacheAddr", &target, true));
    void* pointer = nullptr;
    EXPECT_FALSE(store.GetPropertyAsPointer("CompressorCacheAddr", pointer, false));
    EXPECT_TRUE(store.GetPropertyAsPointer("CompressorCacheAddr", pointer, true));
    EXPECT_EQ(pointer, &target);
}

TEST(PropertyStore, KindsAreSeparateAndEveryWriteEmits) {
    MapPropertyStore store;
    ChangeLog log(store);
    // The integer and the string share one name but not one value, so writing "five" later leaves
    // the integer at 5.
    EXPECT_TRUE(store.SetPropertyAsInt("special:n", 5, false));
    std::string text = "none";
    EXPECT_FALSE(store.GetPropertyAsString("special:n", text, false));  // only an integer lives there
    EXPECT_EQ(text, "none");
    EXPECT_TRUE(store.SetPropertyAsString("special:n", "five", false));
    EXPECT_TRUE(store.SetPropertyAsString("special:n", "five", false));  // equal value: emitted again
    std::int32_t n = 0;
    EXPECT_TRUE(store.GetPropertyAsInt("special:n", n, false));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(log.changes, (std::vector<std::string>{"i special:n", "s special:n", "s special:n"}));
}
