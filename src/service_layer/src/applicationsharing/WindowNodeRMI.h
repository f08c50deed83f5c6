#pragma once
// service_layer::WindowNodeRMI: the wire face of a window node, and
// WindowNodeClient above it. Both are templates over a type store TS whose
// Node is the store's final node class.
//
// The node holds its state (WindowPropertiesData), its children in
// ascending z value and thirteen remote-call members, each bound to the
// final class's handler of its name, so that the highest layer defining a
// handler runs first and passes the call down. The members are numbered
// when the node record first travels: the record registers them in the
// order SetColorFilter, SetSystemWindowState, Move, SetRegion, SetFillColor,
// SetShowState, AddChild, AddChilds, RemoveChild, ClearChilds, SetZOrder,
// SetContent, ClearContent (ids +1 to +13), then writes the fields and
// starts AddChilds (when there are children) and SetContent (when there is
// a content), which leave behind the packet that carries the record.
//
// Everything runs under the domain's lock; the node has no lock of its own.

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "serial/BindSerial.h"
#include "LogIndent.h"
#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"
#include "serial/SerializableList.h"
#include "WindowContentInterface.h"
#include "WindowModel.h"
#include "WindowModelArguments.h"
#include "WindowNodeInterface.h"
#include "delegate/SignalObserver.h"
#include "threading/Lockable.h"

namespace service_layer {

template <class TS>
class WindowNodeRMI : public sl::BindSerial<typename TS::Node, WindowNodeInterface, false, false>,
                      public hx::delegate::comfort::CallBack {
public:
    typedef TS TypeStore;
    typedef typename TS::Node Final;
    typedef hx::smart_ptr::Ptr<Final> NodePtr;
    typedef sl::SerializableList<std::list<NodePtr>> NodeList;
    typedef hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType WindowType;

    struct WindowProperties : WindowPropertiesData {
        using WindowPropertiesData::WindowPropertiesData;
        // Node ids of this store: the increment returns the new value.
        static hx::threading::SaveCounterBase<std::uint32_t> gInstance;
    };

    // Orders children by ascending z value.
    struct Sort4ZLevel {
        bool operator()(const NodePtr& a, const NodePtr& b) const {
            return a->mProperties.mZValue < b->mProperties.mZValue;
        }
    };

    explicit WindowNodeRMI(sl::SerialDomain* domain)
        : sl::BindSerial<Final, WindowNodeInterface, false, false>(domain),
          mMove(domain, this, Bind(&Final::HandleRpcMove)),
          mSetRegion(domain, this, Bind(&Final::HandleRpcSetRegion)),
          mSetFillColor(domain, this, Bind(&Final::HandleRpcSetFillColor)),
          mSetShowState(domain, this, Bind(&Final::HandleRpcSetShowState)),
          mSetSystemWindowState(domain, this, &WindowNodeRMI::HandleRpcSetSystemWindowState),
          mSetColorFilter(domain, this, Bind(&Final::HandleRpcSetColorFilter)),
          mSetZOrder(domain, this, Bind(&Final::HandleRpcSetZOrder)),
          mAddChild(domain, this, Bind(&Final::HandleRpcAddChild)),
          mAddChilds(domain, this, Bind(&Final::HandleRpcAddChilds)),
          mRemoveChild(domain, this, Bind(&Final::HandleRpcRemoveChild)),
          mClearChilds(domain, this, Bind(&Final::HandleRpcClearChilds)),
          mSetContent(domain, this, Bind(&Final::HandleRpcSetContent)),
          mClearContent(domain, this, Bind(&Final::HandleRpcClearContent)),
          mProperties("Default", hx::Region()),
          mCreationId(g_countCreatedInstances.fetch_add(1)),
          mRemoteCreationId(-1),
          mTreeDepth(0),
          mUrgentProperties(new sl::TransportProperties(5)) {
        mProperties.mNodeId = WindowProperties::gInstance.increment();
        mRemoveChild.mTransportProperties = mUrgentProperties;
        mClearChilds.mTransportProperties = mUrgentProperties;
        mSetContent.mTransportProperties = mUrgentProperties;
        mClearContent.mTransportProperties = mUrgentProperties;
    }

    ~WindowNodeRMI() override {
        disconnect_all();
        HandleRpcClearContent();
        mUrgentProperties.reset();
        mChildren.clear();
    }

    // ---- handlers: each applies one call to this node ----

    void HandleRpcMove(hx::Point& position) { mProperties.mPosition = position; }
    void HandleRpcSetRegion(hx::Region& region) { mProperties.mRegion = region; }
    void HandleRpcSetFillColor(std::uint32_t& color) { mProperties.mFillColor = color; }
    void HandleRpcSetShowState(std::uint8_t& state) { mProperties.mShowState = state; }
    void HandleRpcSetSystemWindowState(WindowType& type, std::string& text) {
        mProperties.mSystemWindowState = type;
        mProperties.mSystemWindowText = text;
    }
    void HandleRpcSetColorFilter(hx::ColorFilter& filter) { mProperties.mColorFilter = filter; }
    void HandleRpcSetZOrder(std::uint32_t& nodeId, std::int32_t& z) {
        const auto found = FindChild(nodeId);
        if (found == mChildren.end()) return;
        (*found)->mProperties.mZValue = z;
        mChildren.sort(Sort4ZLevel());
    }
    void HandleRpcAddChild(NodePtr& child) {
        if (!child) return;
        child->SetTreeDepth(mTreeDepth + 1);
        mChildren.push_back(child);
        mChildren.sort(Sort4ZLevel());
    }
    void HandleRpcAddChilds(NodeList& children) {
        bool added = false;
        for (const NodePtr& child : children) {
            if (!child) continue;
            child->SetTreeDepth(mTreeDepth + 1);
            mChildren.push_back(child);
            added = true;
        }
        if (added) mChildren.sort(Sort4ZLevel());
    }
    void HandleRpcRemoveChild(std::uint32_t& nodeId) {
        const auto found = FindChild(nodeId);
        if (found != mChildren.end()) mChildren.erase(found);
    }
    void HandleRpcClearChilds() { mChildren.clear(); }
    void HandleRpcSetContent(WindowContentPtr& content) {
        WindowContentInterface::ScheduleForLazyDelete(mProperties.mContent);
        mProperties.mContent = content;
    }
    void HandleRpcClearContent() {
        WindowContentInterface::ScheduleForLazyDelete(mProperties.mContent);
        mProperties.mContent.reset();
    }

    // ---- record, dump, comparison ----

    int Serialize(sl::SerialScatterGather& packet) const override {
        sl::SerialDomain* domain = this->mDomain;
        for (const sl::Serial* member : RecordOrder()) domain->SerializeStaticObject(*member, packet);
        if (packet.Failed()) return packet.mResult;
        WriteNodeRecord(packet, mProperties, mCreationId);
        if (packet.Failed()) return packet.mResult;
        // Queued behind the packet being written: sent, never applied here.
        WindowNodeRMI& self = const_cast<WindowNodeRMI&>(*this);
        if (!mChildren.empty()) self.mAddChilds.Call(-1, mChildren);
        if (mProperties.mContent) self.mSetContent.Call(-1, mProperties.mContent);
        return packet.mResult;
    }

    // Reads the record of a node that has just been made for a reference.
    // A packet addressed to the node itself is refused: its record would
    // rewrite the node's z value and id behind its parent's ordered list.
    int Deserialize(sl::SerialScatterGather& packet) override {
        sl::SerialDomain* domain = this->mDomain;
        if (domain->mReceiveNumbering.empty() || domain->mReceiveNumbering.back().first != this) {
            packet.mResult = hx::sl_DataContentError;
            return packet.mResult;
        }
        for (const sl::Serial* member : RecordOrder()) domain->DeserializeStaticObject(*const_cast<sl::Serial*>(member), packet);
        if (packet.Failed()) return packet.mResult;
        ReadNodeRecord(packet, mProperties, mRemoteCreationId);
        return packet.mResult;
    }

    std::ostream& operator<<(std::ostream& os) const override {
        WriteNodeDumpHead(os, this, mProperties, mCreationId, mRemoteCreationId, mChildren.size());
        os << hx::inct;
        for (auto it = mChildren.rbegin(); it != mChildren.rend(); ++it) {
            os << hx::tab;
            (*it)->operator<<(os);
            os << std::endl;
        }
        os << hx::dect;
        return os;
    }

    // Gives this node the depth and its descendants theirs, walking the
    // subtree without recursion.
    void SetTreeDepth(std::uint32_t depth) {
        std::vector<std::pair<WindowNodeRMI*, std::uint32_t>> pending(1, std::make_pair(this, depth));
        while (!pending.empty()) {
            const auto next = pending.back();
            pending.pop_back();
            next.first->mTreeDepth = next.second;
            for (const NodePtr& child : next.first->mChildren) pending.emplace_back(child.get(), next.second + 1);
        }
    }

    const std::string& GetShowStateAsString() const { return ShowStateName(mProperties.mShowState); }

    // Same area, transparency, show state, fill colour and children (in
    // list order, compared the same way). The other node may be of another
    // store: a receiver's copy compares with the sender's tree.
    template <class OtherNode>
    bool Equals(const OtherNode& other) const {
        if (!mProperties.mRegion.Equals(other.mProperties.mRegion)) return false;
        if (mProperties.GetTransparency() != other.mProperties.GetTransparency()) return false;
        if (mProperties.mShowState != other.mProperties.mShowState) return false;
        if (mProperties.mFillColor != other.mProperties.mFillColor) return false;
        if (mChildren.size() != other.mChildren.size()) return false;
        auto theirs = other.mChildren.begin();
        for (const NodePtr& child : mChildren) {
            if (!child->Equals(**theirs)) return false;
            ++theirs;
        }
        return true;
    }

    // ---- members, in declaration order ----
    // Bound on this layer's type, so that each member calls the final
    // class's handler without a virtual call.
    sl::SerialRemoteCall_1<WindowNodeRMI, hx::Point> mMove;
    sl::SerialRemoteCall_1<WindowNodeRMI, hx::Region> mSetRegion;
    sl::SerialRemoteCall_1<WindowNodeRMI, std::uint32_t> mSetFillColor;
    sl::SerialRemoteCall_1<WindowNodeRMI, std::uint8_t> mSetShowState;
    sl::SerialRemoteCall_2<WindowNodeRMI, WindowType, std::string> mSetSystemWindowState;
    sl::SerialRemoteCall_1<WindowNodeRMI, hx::ColorFilter> mSetColorFilter;
    sl::SerialRemoteCall_2<WindowNodeRMI, std::uint32_t, std::int32_t> mSetZOrder;
    sl::SerialRemoteCall_1<WindowNodeRMI, NodePtr> mAddChild;
    sl::SerialRemoteCall_1<WindowNodeRMI, NodeList> mAddChilds;
    sl::SerialRemoteCall_1<WindowNodeRMI, std::uint32_t> mRemoveChild;
    sl::SerialRemoteCall_0<WindowNodeRMI> mClearChilds;
    sl::SerialRemoteCall_1<WindowNodeRMI, WindowContentPtr> mSetContent;
    sl::SerialRemoteCall_0<WindowNodeRMI> mClearContent;

    NodeList mChildren;
    WindowProperties mProperties;
    const std::int32_t mCreationId;
    // The creation id the peer sent in the record; -1 until one is read.
    std::int32_t mRemoteCreationId;
    // Steps from the root of the node's tree: 0 for a root or a node not
    // added anywhere, its parent's plus one once added as a child. The
    // manager bounds it for what peers build.
    std::uint32_t mTreeDepth;
    hx::smart_ptr::Ptr<sl::TransportProperties> mUrgentProperties;

    // Creation numbers of this store.
    static std::atomic<std::int32_t> g_countCreatedInstances;

protected:
    typename NodeList::iterator FindChild(std::uint32_t nodeId) {
        return std::find_if(mChildren.begin(), mChildren.end(),
                            [nodeId](const NodePtr& child) { return child->mProperties.mNodeId == nodeId; });
    }

private:
    // A handler of the final class (or of the layer that defines it) as a
    // member function of this layer; the node is always a Final.
    template <class C, class... A>
    static auto Bind(void (C::*handler)(A...)) -> void (WindowNodeRMI::*)(A...) {
        return static_cast<void (WindowNodeRMI::*)(A...)>(handler);
    }

    std::array<const sl::Serial*, 13> RecordOrder() const {
        return {{&mSetColorFilter, &mSetSystemWindowState, &mMove, &mSetRegion, &mSetFillColor, &mSetShowState,
                 &mAddChild, &mAddChilds, &mRemoveChild, &mClearChilds, &mSetZOrder, &mSetContent, &mClearContent}};
    }
};

template <class TS>
hx::threading::SaveCounterBase<std::uint32_t> WindowNodeRMI<TS>::WindowProperties::gInstance(0);
template <class TS>
std::atomic<std::int32_t> WindowNodeRMI<TS>::g_countCreatedInstances(0);

// The client role: every node of a client store.
template <class TS>
class WindowNodeClient : public WindowNodeRMI<TS> {
public:
    explicit WindowNodeClient(sl::SerialDomain* domain) : WindowNodeRMI<TS>(domain) {}
    ~WindowNodeClient() override {}
};

}  // namespace service_layer
