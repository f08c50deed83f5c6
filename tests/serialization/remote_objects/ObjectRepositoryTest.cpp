// The object repository: the null entry, assigning, removing and renaming
// (only the entry that holds the object), lookups by path and by type,
// comparison and the dump.

#include <sstream>

#include "ExternizableProbes.h"
#include "remote_objects/ObjectRepository.h"

using sl::ExternizableProbe;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl::ObjectRepository;
using sl_test::ExternizableTest;

namespace {

std::string Dump(const ObjectRepository& repository) {
    std::ostringstream os;
    os << repository;
    return os.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST_F(ExternizableTest, NewRepositoryHoldsTheNullEntryAndDumpsIt) {
    ObjectRepository repository;
    EXPECT_EQ(repository.size(), 1u);
    // A null result looks the same as a missing path, so the next line uses find to show that the
    // entry exists.
    EXPECT_EQ(repository.GetIExternizableInstance("NULL"), nullptr);
    EXPECT_NE(repository.find("NULL"), repository.end());

    const std::vector<std::string> lines = Lines(Dump(repository));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("ObjectRepository @0x", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" with 1 objects:"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1],
              "NAME <--> TYPE , ( connected by: count (client mask), connected to: count (client mask), "
              "synchronized with: count (client mask) ");
    EXPECT_EQ(lines[1].size(), 128u);
    EXPECT_EQ(lines[2], "    NULL <--> The NullObject");
}

TEST_F(ExternizableTest, RepositoryKeepsTheFirstObjectOfAPath) {
    ObjectRepository repository;
    // The two probes share a path. Constructing them doesn't put them into this local repository;
    // only AssignObject does.
    ExternizableProbe first("a/x"), second("a/x");
    EXPECT_TRUE(repository.AssignObject(&first));
    EXPECT_FALSE(repository.AssignObject(&second));
    EXPECT_FALSE(repository.AssignObject(nullptr));
    EXPECT_EQ(repository.GetIExternizableInstance("a/x"), &first);
    EXPECT_EQ(repository.GetIExternizableInstance_wo_IntegrityCheck("a/x"), &first);
    EXPECT_EQ(repository.GetIExternizableInstance("a"), nullptr) << "no prefix matching";
    // The first object and the null entry; the refused ones leave no trace.
    EXPECT_EQ(repository.size(), 2u);
}

TEST_F(ExternizableTest, RepositoryRemovesOnlyTheEntryThatHoldsTheObject) {
    ObjectRepository repository;
    ExternizableProbe filed("p"), impostor("p"), other("q");
    ASSERT_TRUE(repository.AssignObject(&filed));

    // The impostor has the right path but is a different object. Removal by pointer compares the
    // object held, so the entry of "p" stays.
    EXPECT_EQ(repository.RemoveObject(&impostor), nullptr);
    EXPECT_EQ(repository.GetIExternizableInstance("p"), &filed);
    EXPECT_EQ(repository.RemoveObject(&other), nullptr);
    EXPECT_EQ(repository.RemoveObject(&filed), &filed);
    EXPECT_EQ(repository.GetIExternizableInstance("p"), nullptr);
    EXPECT_EQ(repository.RemoveObject("p"), nullptr);

    ASSERT_TRUE(repository.AssignObject(&other));
    EXPECT_EQ(repository.RemoveObject("q"), &other);

    // The null entry goes by a null object or by its path; both answer none.
    EXPECT_EQ(repository.RemoveObject(static_cast<IExternizable*>(nullptr)), nullptr);
    // Both probes were removed above, so with the null entry gone nothing is left. The path
    // variant below therefore needs a new repository.
    EXPECT_EQ(repository.size(), 0u);
    ObjectRepository again;
    EXPECT_EQ(again.RemoveObject(ObjectRepository::gNullObject), nullptr);
    EXPECT_EQ(again.size(), 0u);
}

TEST_F(ExternizableTest, RepositoryRenamesOnlyTheEntryThatHoldsTheObject) {
    ObjectRepository repository;
    ExternizableProbe moved("old"), impostor("old"), stays("taken");
    ASSERT_TRUE(repository.AssignObject(&moved));
    ASSERT_TRUE(repository.AssignObject(&stays));

    // The impostor's path matches the old name, but the entry holds another object, so nothing is
    // renamed and no entry appears under the new path.
    repository.RenameObject("old", "elsewhere", &impostor);
    EXPECT_EQ(repository.GetIExternizableInstance("old"), &moved);
    EXPECT_EQ(repository.find("elsewhere"), repository.end());

    // The object is filed, but not under the path given as the old one. The entry is looked up by
    // that path, not by searching for the object.
    repository.RenameObject("missing", "new", &moved);
    EXPECT_EQ(repository.find("new"), repository.end());

    repository.RenameObject("old", "new", &moved);
    EXPECT_EQ(repository.GetIExternizableInstance("old"), nullptr);
    EXPECT_EQ(repository.GetIExternizableInstance("new"), &moved);

    // Onto a taken path: the old entry goes, the new path's entry stays.
    repository.RenameObject("new", "taken", &moved);
    EXPECT_EQ(repository.GetIExternizableInstance("taken"), &stays);
    EXPECT_EQ(repository.find("new"), repository.end());
}

TEST_F(ExternizableTest, RepositoryNamesTheTypesOfItsObjects) {
    ObjectRepository repository;
    ExternizableProbe object("x");
    ASSERT_TRUE(repository.AssignObject(&object));
    EXPECT_EQ(repository.GetXmlTypeOfObject("x"), "ExternizableProbe");
    EXPECT_EQ(repository.GetXmlTypeOfObject("missing"), "unknown object");
    // The null entry exists but has no type to name, so it answers like a missing path.
    EXPECT_EQ(repository.GetXmlTypeOfObject("NULL"), "unknown object");
}

TEST_F(ExternizableTest, RepositoryFindsTheIndexthObjectOfAType) {
    ObjectRepository repository;
    ExternizableProbe b("b"), a("a"), c("c");
    // Filed in the order b, a, c, yet index 0 must give a: the index counts in path order, not in
    // the order of filing.
    for (ExternizableProbe* object : {&b, &a, &c}) ASSERT_TRUE(repository.AssignObject(object));
    const std::string type = "sl::ExternizableProbe";
    const struct {
        std::string name;
        std::int32_t index;
        IExternizable* expected;
    } cases[] = {{type, 0, &a},       {type, 1, &b},          {type, 2, &c}, {type, 3, nullptr},
                 {type, -1, nullptr}, {"const " + type, 0, nullptr}, {"ExternizableProbe", 0, nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(repository.GetInstanceOfType(c.name, c.index), c.expected) << c.name << " " << c.index;
}

TEST_F(ExternizableTest, RepositoriesCompareBySizeAndObjects) {
    ObjectRepository one, two;
    EXPECT_TRUE(one.Equals(two));
    ExternizableProbe a("a"), b("b");
    a.mName = "same";
    b.mName = "same";
    ASSERT_TRUE(one.AssignObject(&a));
    // The sizes differ, 2 against 1, and the answer must be the same from either side.
    EXPECT_FALSE(one.Equals(two));
    EXPECT_FALSE(two.Equals(one));
    ASSERT_TRUE(two.AssignObject(&b));
    EXPECT_FALSE(one.Equals(two)) << "the objects write their own paths";
    // Now both objects write the same path and the same name, so the repositories match. Changing
    // only the name below is enough to break that again.
    b.SetPath("a");
    EXPECT_TRUE(one.Equals(two));
    b.mName = "different";
    EXPECT_FALSE(one.Equals(two));
}

TEST_F(ExternizableTest, RepositoryDumpsAChildOnceInsideItsParent) {
    ObjectRepository repository;
    ExternizableProbe parent("parent");
    {
        // While this context is current, a probe constructed here gets the given object as its
        // parent.
        IExternizableAndRpcServerContext current(&parent, true);
        ExternizableProbe child("parent/child");
        ASSERT_EQ(child.GetParent(), &parent);
        ASSERT_TRUE(repository.AssignObject(&parent));
        ASSERT_TRUE(repository.AssignObject(&child));
        const std::string dump = Dump(repository);
        // The null entry, the parent and the child: the child counts as an entry of its own
        // although it is printed inside its parent.
        EXPECT_NE(dump.find(" with 3 objects:"), std::string::npos) << dump;
        const std::size_t at = dump.find("parent/child <--> ");
        ASSERT_NE(at, std::string::npos) << dump;
        // Searches on from just past the first hit, so any second line for the child is found.
        EXPECT_EQ(dump.find("parent/child <--> ", at + 1), std::string::npos) << dump;
        // Entries at the top level are indented by four spaces, as the null entry shows; eight
        // mean one level deeper.
        EXPECT_NE(dump.find("\n        parent/child <--> "), std::string::npos) << "one level below the parent\n"
                                                                                 << dump;
        // The child is destroyed at the end of this block while the repository lives on, so its
        // entry has to go first.
        repository.RemoveObject(&child);
    }
}
