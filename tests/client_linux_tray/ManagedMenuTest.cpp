// The managed menu and the user list under Xvfb with openbox: built and
// changed from the test's thread under the GTK lock while the GTK thread
// shows them; clicks are real X input.

#include <chrono>
#include <gtkmm/checkmenuitem.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ManagedMenu.h"
#include "TrayWidgetFixtures.h"
#include "UserList.h"
#include "threading/Lockable.h"

namespace {

using tray_test::OnGTK;
using tray_test::WaitOnGTK;
using zelto::Handle;

// Holds the GTK lock for a scope, as the tray's callers on other threads do.
class MenuGtkLock {
public:
    MenuGtkLock() : mHold(service_layer::GTKMessageLoop::GetGTKLock()) {}

private:
    hx::threading::Lock mHold;
};

// The label of a menu item, or "" for an item without one.
std::string MenuItemLabel(Gtk::Widget* widget) {
    Gtk::MenuItem* item = dynamic_cast<Gtk::MenuItem*>(widget);
    Gtk::Label* label = item ? dynamic_cast<Gtk::Label*>(item->get_child()) : nullptr;
    return label ? std::string(label->get_text()) : std::string();
}

// The vertical place of every labelled item of menu, by label.
std::map<std::string, int> MenuRows(ManagedMenu& menu) {
    std::map<std::string, int> rows;
    for (Gtk::Widget* child : menu.get_children()) {
        const std::string label = MenuItemLabel(child);
        if (!label.empty()) rows[label] = child->get_allocation().get_y();
    }
    return rows;
}

class TrayMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tray_test::StartTrayServices(); }
};

TEST_F(TrayMenuTest, RowsCountEveryKindOfItemAndEditsKeepThemInPlace) {
    std::unique_ptr<ManagedMenu> menu;
    std::unique_ptr<Gtk::Menu> submenu;
    std::vector<bool> ticks;
    int chosen = 0;
    unsigned int checkIndex = 0;
    {
        MenuGtkLock hold;
        menu.reset(new ManagedMenu);
        submenu.reset(new Gtk::Menu);
        menu->AddLabelItem("Title");
        EXPECT_EQ(menu->AddSubMenu("Users", *submenu), 1u);
        menu->AddItem("Quit", [&chosen] { ++chosen; });
        EXPECT_EQ(menu->AddSeparator(), 3u);
        checkIndex = menu->AddCheckItem("Show my desktop", true, [&ticks](bool tick) { ticks.push_back(tick); });
        menu->AddItem("Below", [] {});
    }
    EXPECT_EQ(checkIndex, 4u);
    EXPECT_TRUE(ticks.empty()) << "building with an initial tick called the slot";

    OnGTK([&] { menu->popup(0, 0); });
    ASSERT_TRUE(WaitOnGTK([&] { return menu->get_window() && menu->get_window()->is_viewable(); }));
    std::map<std::string, int> before;
    OnGTK([&] { before = MenuRows(*menu); });
    {
        MenuGtkLock hold;
        for (Gtk::Widget* child : menu->get_children())
            if (MenuItemLabel(child) == "Title") {
                EXPECT_FALSE(child->is_sensitive());
            }
        menu->EditLabelItem(0, "Connected to 1234");
    }
    tray_test::Settle();
    std::map<std::string, int> after;
    OnGTK([&] { after = MenuRows(*menu); });
    ASSERT_EQ(after.count("Connected to 1234"), 1u);
    EXPECT_EQ(after.count("Title"), 0u);
    EXPECT_EQ(after["Connected to 1234"], before["Title"]);
    for (const char* label : {"Users", "Quit", "Show my desktop", "Below"}) EXPECT_EQ(after[label], before[label]) << label;

    // Ticks: a check item's change reaches its slot; other rows are left alone.
    {
        MenuGtkLock hold;
        menu->EditCheckItem(checkIndex, false);
        menu->EditCheckItem(2, true);   // a plain item
        menu->EditCheckItem(3, true);   // the separator
        menu->EditCheckItem(99, true);  // past the end
    }
    EXPECT_EQ(ticks, std::vector<bool>{false});
    EXPECT_EQ(chosen, 0);

    // A click on the plain item runs its slot.
    int x = 0, y = 0;
    OnGTK([&] {
        for (Gtk::Widget* child : menu->get_children())
            if (MenuItemLabel(child) == "Quit") {
                tray_test::ScreenMiddle(*child, x, y);
            }
    });
    tray_test::ClickAt(x, y);
    ASSERT_TRUE(WaitOnGTK([&] { return chosen == 1; })) << "the item's slot did not run";

    {
        MenuGtkLock hold;
        menu->Clear();
        EXPECT_TRUE(menu->get_children().empty());
        EXPECT_EQ(menu->AddSeparator(), 0u);
    }
    OnGTK([&] {
        menu.reset();
        submenu.reset();
    });
}

class TrayUserListTest : public TrayMenuTest {
protected:
    // Names, showing and control ticks of every row, in order.
    static std::vector<std::string> Rows(UserList& list) {
        std::vector<std::string> rows;
        for (const Gtk::TreeModel::Row& row : list.mModel->children()) {
            const Handle handle = row[list.mColumns.mHandle];
            const Glib::ustring name = row[list.mColumns.mName];
            const bool showing = row[list.mColumns.mShowing];
            const bool control = row[list.mColumns.mControl];
            rows.push_back(std::to_string(handle.first) + "," + std::to_string(handle.second) + " " + name.raw() +
                           (showing ? " S" : " -") + (control ? "C" : "-"));
        }
        return rows;
    }
};

TEST_F(TrayUserListTest, ReportsAddRenameAndRemoveRows) {
    MenuGtkLock hold;
    UserList list;
    Gtk::TreeView view;
    list.Connect(view);
    ASSERT_EQ(view.get_columns().size(), 3u);
    EXPECT_EQ(view.get_column(0)->get_title(), "Username");
    EXPECT_EQ(view.get_column(1)->get_title(), "Showing");
    EXPECT_EQ(view.get_column(2)->get_title(), "AC");

    list.UserShowing(Handle(1, 1), true);
    EXPECT_EQ(Rows(list), std::vector<std::string>{"1,1  S-"});
    list.UserEntered(Handle(1, 1), "Ann");
    list.UserAllowingControl(Handle(1, 2), true);  // equal in the first word only: a second row
    list.UserEntered(Handle(2, 1), "Cid");
    list.UserEntered(Handle(1, 2), "Bob");
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"1,1 Ann S-", "1,2 Bob -C", "2,1 Cid --"}));
    list.UserLeft(Handle(9, 9));
    EXPECT_EQ(list.mModel->children().size(), 3u);
    list.UserLeft(Handle(1, 2));
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"1,1 Ann S-", "2,1 Cid --"}));
    EXPECT_TRUE(list.FindUser(Handle(1, 2)) == list.mModel->children().end());
    list.ClearUsers();
    EXPECT_TRUE(list.mModel->children().empty());
}

TEST_F(TrayUserListTest, TheViewShowsNamesAndTicksAndTakesNoClicks) {
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::TreeView> view;
    std::unique_ptr<UserList> list;
    {
        MenuGtkLock hold;
        list.reset(new UserList);
        window.reset(new Gtk::Window);
        view.reset(new Gtk::TreeView);
        list->Connect(*view);
        list->UserEntered(Handle(1, 1), "Ann");
        list->UserEntered(Handle(1, 2), "Bob");
        list->UserShowing(Handle(1, 1), true);
        window->add(*view);
        window->set_default_size(300, 120);
        window->show_all();
    }
    ASSERT_TRUE(WaitOnGTK([&] { return view->get_bin_window() && view->get_bin_window()->is_viewable(); }));
    tray_test::Settle();

    // Cells of both rows on the screen, in the view's own window.
    Gdk::Rectangle cells[2][2];  // [row][name, showing]
    int originX = 0, originY = 0;
    std::string id;
    OnGTK([&] {
        for (int r = 0; r < 2; ++r) {
            Gtk::TreeModel::Path path;
            path.push_back(r);
            view->get_cell_area(path, *view->get_column(0), cells[r][0]);
            view->get_cell_area(path, *view->get_column(1), cells[r][1]);
        }
        view->get_bin_window()->get_origin(originX, originY);
        id = std::to_string(GDK_WINDOW_XID(view->get_bin_window()->gobj()));
    });
    hx_test::TempDir dir;
    const auto crop = [](const Gdk::Rectangle& r) {
        return std::to_string(r.get_width()) + "x" + std::to_string(r.get_height()) + "+" + std::to_string(r.get_x()) +
               "+" + std::to_string(r.get_y());
    };
    // The number of different pixels of two cells' pictures; pictured again
    // for up to 10 s while they look alike, since the view may not have
    // painted its rows yet.
    const auto difference = [&](const char* a, const Gdk::Rectangle& cellA, const char* b,
                                const Gdk::Rectangle& cellB) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const long different = tray_test::DifferentPixels(tray_test::Picture(dir, id, a, crop(cellA)),
                                                             tray_test::Picture(dir, id, b, crop(cellB)));
            if (different > 0 || std::chrono::steady_clock::now() > end) return different;
            tray_test::Settle();
        }
    };
    EXPECT_GT(difference("showing0", cells[0][1], "showing1", cells[1][1]), 0) << "a tick and no tick look alike";
    EXPECT_GT(difference("name0", cells[0][0], "name1", cells[1][0]), 0) << "two names look alike";
    // Bob's cell once painted without his name differs from its picture
    // with it.
    const std::string name1 = tray_test::Picture(dir, id, "name1", crop(cells[1][0]));
    {
        MenuGtkLock hold;
        list->UserEntered(Handle(1, 2), "");
    }
    long unnamedDifferent = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         unnamedDifferent == 0 && std::chrono::steady_clock::now() < end;) {
        tray_test::Settle();
        unnamedDifferent = tray_test::DifferentPixels(name1, tray_test::Picture(dir, id, "unnamed", crop(cells[1][0])));
    }
    EXPECT_GT(unnamedDifferent, 0) << "the name is not drawn";

    // A click on Bob's showing tick changes nothing.
    tray_test::ClickAt(originX + cells[1][1].get_x() + cells[1][1].get_width() / 2,
                       originY + cells[1][1].get_y() + cells[1][1].get_height() / 2);
    tray_test::Settle();
    OnGTK([&] {
        EXPECT_EQ(Rows(*list), (std::vector<std::string>{"1,1 Ann S-", "1,2  --"}));
        window.reset();
        view.reset();
        list.reset();
    });
}

}  // namespace
