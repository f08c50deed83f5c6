#pragma once
// service_layer::WindowManagerRMI: the wire face of a window manager, the
// serial domain of one application-sharing channel, and WindowManagerClient
// above it. Both are templates over a type store TS whose Manager is the
// store's final manager class and Node its final node class.
//
// The manager holds the named desktops (each a root node with two
// background settings and the capturing side's two placeholder nodes), the
// selected desktop's name ("VelmoraInvalidDesktop" while none is) and the
// output-locked flag, and four remote-call members (SelectDesktop,
// AddDesktop, RemoveDesktop, LockOutput: ids 1 to 4), each bound to the
// final class's handler of its name, so that the highest layer defining a
// handler runs first and passes the call down. LockOutput is bound to this
// layer's own handler in every store.
//
// A newly connected sink receives the full-state sequence (the client
// layer's Serialize): the snapshot, then AddDesktop and SelectDesktop of the
// selected desktop, then AddDesktop of every other desktop in name order;
// each root node's record carries its subtree behind it.
//
// Peer input is bounded here: an AddDesktop without a root node is refused,
// and a packet that would hang a node more than kMaxTreeDepth levels below
// its desktop's root is dropped unread, so that the recursive walks over a
// tree (destruction, dump, comparison) stay shallow. A manager whose role
// layer refuses peer packets (AcceptsPeerPackets) drops them all unread.
//
// Everything runs under the domain's recursive lock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "serial/SerialRemoteCall.h"
#include "serial/SerializableList.h"
#include "WindowContentInterface.h"
#include "WindowManagerInterface.h"
#include "WindowModel.h"
#include "WindowModelArguments.h"
#include "configuration/PropertyStore.h"
#include "graphic/RGBQUAD.h"

namespace service_layer {

// What WindowManagerRMI::Equals compares of one manager, copied under that
// manager's lock: the selected desktop's name and, per desktop in name
// order, its name and its nodes in pre-order, each with the properties a
// node comparison looks at and its number of children (which, with the
// order, gives the tree's shape).
struct WindowManagerShape {
    struct NodeShape {
        hx::Region mRegion;
        std::uint32_t mTransparency;
        std::int32_t mShowState;
        std::uint32_t mFillColor;
        std::size_t mChildren;
        bool operator==(const NodeShape& other) const {
            return mRegion == other.mRegion && mTransparency == other.mTransparency &&
                   mShowState == other.mShowState && mFillColor == other.mFillColor &&
                   mChildren == other.mChildren;
        }
    };
    std::string mSelectedDesktop;
    std::vector<std::pair<std::string, std::vector<NodeShape>>> mDesktops;
    bool operator==(const WindowManagerShape& other) const {
        return mSelectedDesktop == other.mSelectedDesktop && mDesktops == other.mDesktops;
    }
};

template <class TS>
class WindowManagerRMI : public WindowManagerInterface {
public:
    typedef typename TS::Manager Final;
    typedef typename TS::Node Node;
    typedef hx::smart_ptr::Ptr<Node> NodePtr;

    // The deepest a node received from a peer may hang below its root.
    static constexpr std::uint32_t kMaxTreeDepth = 64;
    // Priority of the RemoveDesktop packets.
    static constexpr sl::PriorityLevel kRemovalPriority = 5;

    // One named desktop. Destroying it releases the desktop-window node,
    // the access-denied node and the root node, in this order.
    struct Desktop {
        NodePtr mRootNode;
        // Placeholders that only the capturing layer sets.
        NodePtr mAccessDeniedNode;
        NodePtr mDesktopWindowNode;
        // Paint the background in the desktop's most frequent colour.
        bool mAutoBackground = false;
        hx::RGBQUAD mBackgroundColor;
    };
    // Ordered by the names' bytes as unsigned values, a prefix first.
    typedef std::map<std::string, Desktop> DesktopMap;

    // The settings store becomes the domain's (it must outlive the
    // manager); bandwidth is the domain's outgoing limit (0xFFFFFFFF none).
    WindowManagerRMI(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : WindowManagerInterface(3, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(1)),
                                 bandwidth),
          mSelectDesktop(this, this, Bind(&Final::HandleRpcSelectDesktop)),
          mAddDesktop(this, this, Bind(&Final::HandleRpcAddDesktop)),
          mRemoveDesktop(this, this, Bind(&Final::HandleRpcRemoveDesktop)),
          mLockOutput(this, this, &WindowManagerRMI::HandleRpcLockOutput),
          mSelectedDesktop(kInvalidDesktopName),
          mOutputLocked(false),
          mRemovalProperties(new sl::TransportProperties(kRemovalPriority)) {
        // The domain builds what peers send from this store's classes only;
        // an entry made before stays.
        mClassCreators.emplace(kWindowNodeClassId, &Node::CreateObject);
        AddBitmapContentCreator<TS>(0);
        mClassCreators.emplace(kWindowEmfContentClassId, &TS::EmfContent::CreateObject);
        SetSettingsStore(&settings);
        {
            // Under the domain lock no sink can be added between the replay
            // and the connection.
            hx::threading::Lock lock(GetDomainLock());
            for (sl::SinkConnector* sink : mConnectedSinks) OnAddedSinkConnector(sink);
            mAddedSinkConnectorEvent.connect(this, &WindowManagerRMI::OnAddedSinkConnector);
        }
        mRemovedSinkConnectorEvent.connect(this, &WindowManagerRMI::OnRemovedSinkConnector);
        mRemoveDesktop.mTransportProperties = mRemovalProperties;
    }

    // The desktops go first, then what their nodes left in the lazy-delete
    // cache, while the domain still exists.
    ~WindowManagerRMI() override {
        disconnect_all();
        ReleaseModel();
        mRemovalProperties.reset();
    }

    // ---- identity ----

    std::uint16_t GetClassId() const override { return WindowManagerRMI_fullId().first; }
    const std::string& GetName() const override { return WindowManagerRMI_fullId().second; }
    const sl::ClassVersion* GetClassVersion() const override { return &objVersion(); }
    std::uint64_t GetTypeId() const override { return TS::ManagerTypeId; }

    // A peer never makes a manager: the registered creator builds nothing.
    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }
    // Registers "class WindowManagerRMI" with the creator in the id map and
    // fills the two statics; returns true.
    static bool Register() {
        static const char* const name = "class WindowManagerRMI";
        WindowManagerRMI_fullId() = sl::Serial::ReportClass(name, &CreateObject, true);
        objVersion().Init(sl::ClassVersion::TYPE_SERIAL_CLASS, name, "$Revision: 1.49 $", "Revision: 1.0 $");
        return true;
    }
    static sl::Serial::FullId& WindowManagerRMI_fullId() {
        static sl::Serial::FullId id;
        return id;
    }
    static sl::ClassVersion& objVersion() {
        static sl::ClassVersion version;
        return version;
    }

    // ---- handlers ----

    // Selects the desktop when the map holds it; otherwise nothing changes.
    void HandleRpcSelectDesktop(std::string& name) {
        if (mDesktops.count(name) != 0) mSelectedDesktop = name;
    }

    // Enters or replaces the desktop's root (the old one is released), flag
    // (any non-zero byte is true) and colour; placeholders and the selection
    // stay. A call without a root is refused.
    void HandleRpcAddDesktop(std::string& name, NodePtr& root, std::uint8_t& flag, hx::RGBQUAD& colour) {
        if (!root) {
            HX_LOG_THIS(hx::LogError, this) << "refused desktop \"" << name << "\" without a root node" << std::endl;
            return;
        }
        root->SetTreeDepth(0);
        Desktop& desktop = mDesktops[name];
        desktop.mRootNode = root;
        desktop.mAutoBackground = flag != 0;
        desktop.mBackgroundColor = colour;
    }

    // Erases the desktop and selects the first remaining one (none when the
    // map is empty), whichever was selected; an unknown name changes nothing.
    void HandleRpcRemoveDesktop(std::string& name) {
        const auto found = mDesktops.find(name);
        if (found == mDesktops.end()) return;
        mDesktops.erase(found);
        mSelectedDesktop = mDesktops.empty() ? std::string(kInvalidDesktopName) : mDesktops.begin()->first;
    }

    void HandleRpcLockOutput(bool& lock) { mOutputLocked = lock; }

    // ---- receiving ----

    // Forgets the peer's ids, removes every desktop through the bound
    // RemoveDesktop handler (first name first, so every layer sees each
    // removal), releases what the removed nodes left in the lazy-delete
    // cache and clears the output lock.
    void ResetReceive() override {
        hx::threading::Lock lock(GetDomainLock());
        sl::SerialDomain::ResetReceive();
        while (!mDesktops.empty()) {
            std::string name = mDesktops.begin()->first;
            static_cast<Final*>(this)->HandleRpcRemoveDesktop(name);
            // A layer that failed to pass the call down must not stall the reset.
            mDesktops.erase(name);
        }
        mSelectedDesktop = kInvalidDesktopName;
        WindowContentInterface::ClearLazyDeleteCache(this);
        mOutputLocked = false;
    }
    virtual void StartReceive() { ResetReceive(); }
    virtual void StopReceive() { ResetReceive(); }
    virtual void OnAddedSinkConnector(sl::SinkConnector*) {}
    virtual void OnRemovedSinkConnector(sl::SinkConnector*) {}

    // The first incoming connection and the last one's end empty the model.
    // The count and the reset go together under the domain lock, so starts
    // and stops from several threads cannot interleave between them.
    void StartReceive(unsigned short serviceId) override {
        hx::threading::Lock lock(GetDomainLock());
        if (GetReceiveCount() == 0) StartReceive();
        sl::SinkConnector::StartReceive(serviceId);
    }
    int StopReceive(unsigned short serviceId) override {
        hx::threading::Lock lock(GetDomainLock());
        const int left = sl::SinkConnector::StopReceive(serviceId);
        if (left == 0) StopReceive();
        return left;
    }

    // Asks the role layers, then bounds the depth of what AddChild and
    // AddChilds would build.
    bool AcceptIncoming(const sl::SerialScatterGather& packet) override {
        if (!this->AcceptsPeerPackets()) {
            HX_LOG_THIS(hx::LogError, this) << "refused a packet from a peer while sharing its own desktops"
                                            << (packet.mSnapshot ? " (snapshot)" : "") << std::endl;
            return false;
        }
        if (packet.mSnapshot) return true;
        const Node* parent = ChildAddingNode(packet);
        if (parent && parent->mTreeDepth >= kMaxTreeDepth) {
            HX_LOG_THIS(hx::LogError, this) << "refused a packet that would nest window nodes deeper than "
                                            << kMaxTreeDepth << " levels" << std::endl;
            return false;
        }
        return true;
    }

    // ---- state ----

    int Serialize(sl::SerialScatterGather& packet) const override {
        for (const sl::Serial* member : Members()) const_cast<WindowManagerRMI*>(this)->SerializeStaticObject(*member, packet);
        return packet.mResult;
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        for (const sl::Serial* member : Members()) DeserializeStaticObject(*const_cast<sl::Serial*>(member), packet);
        return packet.mResult;
    }

    // Same selection and the same desktops by name with equal root nodes
    // (as Node::Equals compares them); flags, colours, placeholders and the
    // output lock are not compared. The other manager may be of another
    // store (a viewer's copy compares with the sharing side's model). Each
    // side is copied under its own domain lock alone, one after the other:
    // a comparison never holds two managers' locks, which a send into a
    // directly joined manager takes in the sender-then-receiver order, so
    // it can take neither order against it.
    template <class OtherManager>
    bool Equals(const OtherManager& other) const {
        const WindowManagerShape mine = Shape();
        return mine == other.Shape();
    }
    // What Equals compares, copied under the domain lock.
    WindowManagerShape Shape() const {
        WindowManagerShape shape;
        hx::threading::Lock lock(GetDomainLock());
        shape.mSelectedDesktop = mSelectedDesktop;
        for (const auto& entry : mDesktops) {
            shape.mDesktops.emplace_back(entry.first, std::vector<WindowManagerShape::NodeShape>());
            std::vector<const Node*> pending;
            if (entry.second.mRootNode) pending.push_back(entry.second.mRootNode.get());
            while (!pending.empty()) {
                const Node* node = pending.back();
                pending.pop_back();
                const auto& p = node->mProperties;
                shape.mDesktops.back().second.push_back(
                    {p.mRegion, p.GetTransparency(), p.mShowState, p.mFillColor, node->mChildren.size()});
                for (auto child = node->mChildren.rbegin(); child != node->mChildren.rend(); ++child)
                    pending.push_back(child->get());
            }
        }
        return shape;
    }
    // False for managers of another store, else Equals.
    bool Compare(const WindowManagerInterface& other) const override {
        if (other.GetTypeId() != GetTypeId()) return false;
        const WindowManagerRMI* same = dynamic_cast<const WindowManagerRMI*>(&other);
        return same && Equals(*same);
    }

    // ---- members, in wire order ----
    sl::SerialRemoteCall_1<WindowManagerRMI, std::string> mSelectDesktop;
    sl::SerialRemoteCall_4<WindowManagerRMI, std::string, NodePtr, std::uint8_t, hx::RGBQUAD> mAddDesktop;
    sl::SerialRemoteCall_1<WindowManagerRMI, std::string> mRemoveDesktop;
    sl::SerialRemoteCall_1<WindowManagerRMI, bool> mLockOutput;

    DesktopMap mDesktops;
    std::string mSelectedDesktop;
    bool mOutputLocked;
    hx::smart_ptr::Ptr<sl::TransportProperties> mRemovalProperties;

protected:
    // Releases the desktops, then this domain's lazy-delete entries. A
    // layer that owns what nodes or contents report to (a change collector)
    // calls it first in its destructor, so nothing outlives it that points
    // at it.
    void ReleaseModel() {
        hx::threading::Lock lock(GetDomainLock());
        DesktopMap released;
        released.swap(mDesktops);
        released.clear();
        mSelectedDesktop = kInvalidDesktopName;
        WindowContentInterface::ClearLazyDeleteCache(this);
    }

private:
    template <class C, class... A>
    static auto Bind(void (C::*handler)(A...)) -> void (WindowManagerRMI::*)(A...) {
        return static_cast<void (WindowManagerRMI::*)(A...)>(handler);
    }

    // The store's bitmap content, where the store names one.
    template <class S>
    auto AddBitmapContentCreator(int) -> decltype(&S::BmpContent::CreateObject, void()) {
        mClassCreators.emplace(kWindowBmpContentClassId, &S::BmpContent::CreateObject);
    }
    template <class S>
    void AddBitmapContentCreator(long) {}

    // The node whose AddChild or AddChilds member the packet addresses, or
    // null. Reads the id without taking it from the packet.
    const Node* ChildAddingNode(const sl::SerialScatterGather& packet) const {
        std::uint8_t bytes[6];
        if (packet.copy_front(bytes, 6) != 6) return nullptr;
        std::uint64_t id = 0;
        for (std::uint8_t b : bytes) id = (id << 8) | b;
        if ((id & 0xFFFF) == 0) return nullptr;
        const sl::Serial* target = mReceivedObjects.Find(id);
        const sl::Serial* owner = mReceivedObjects.Find(id & ~static_cast<std::uint64_t>(0xFFFF));
        if (!target || !owner) return nullptr;
        const Node* node = dynamic_cast<const Node*>(owner);
        if (!node) return nullptr;
        return target == &node->mAddChild || target == &node->mAddChilds ? node : nullptr;
    }

    std::array<const sl::Serial*, 4> Members() const {
        return {{&mSelectDesktop, &mAddDesktop, &mRemoveDesktop, &mLockOutput}};
    }
};

// The client role: the full-state sequence.
template <class TS>
class WindowManagerClient : public WindowManagerRMI<TS> {
public:
    typedef typename WindowManagerRMI<TS>::Desktop Desktop;

    WindowManagerClient(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : WindowManagerRMI<TS>(settings, bandwidth) {}
    ~WindowManagerClient() override { this->disconnect_all(); }

    bool IsClient() const override { return true; }

    // Numbers the four members, then queues behind the snapshot AddDesktop
    // and SelectDesktop of the selected desktop and AddDesktop of every
    // other desktop in name order (flag as 1 or 0).
    int Serialize(sl::SerialScatterGather& packet) const override {
        WindowManagerRMI<TS>::Serialize(packet);
        if (packet.Failed()) return packet.mResult;
        const_cast<WindowManagerClient&>(*this).SendDesktops();
        return packet.mResult;
    }

protected:
    // Sends AddDesktop and SelectDesktop of the selected desktop, then
    // AddDesktop of every other desktop in name order, to every sink.
    void SendDesktops() {
        const auto selected = this->mDesktops.find(this->mSelectedDesktop);
        if (this->mSelectedDesktop != kInvalidDesktopName && selected != this->mDesktops.end()) {
            SendAddDesktop(selected->first, selected->second);
            this->mSelectDesktop.Call(-1, selected->first);
        }
        for (const auto& entry : this->mDesktops)
            if (entry.first != this->mSelectedDesktop) SendAddDesktop(entry.first, entry.second);
    }

private:
    void SendAddDesktop(const std::string& name, const Desktop& desktop) {
        if (!desktop.mRootNode) return;
        const std::uint8_t flag = desktop.mAutoBackground ? 1 : 0;
        this->mAddDesktop.Call(-1, name, desktop.mRootNode, flag, desktop.mBackgroundColor);
    }
};

}  // namespace service_layer
