#pragma once
// A plain serial domain that holds window nodes as a window manager would:
// its creator table makes the store's final node for 0xC151, the store's
// bitmap content for 0x9C27, its metafile content for 0xACE8 and a test
// content for a test class id, and one
// remote call (id 1) hands a root node to the peer. Used by the
// window-model tests, their fuzz target and benchmark.

#include <cstdint>
#include <string>
#include <vector>

#include "../../serialization/serial/SerialTestDomain.h"
#include "serial/SerializableList.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowModel.h"
#include "applicationsharing/WindowTypeStores.h"

namespace window_test {

// The class id of the test content.
constexpr std::uint16_t kTestContentClassId = 0x7E57;

// A content with one 32-bit value as its full state.
class TestContent : public service_layer::WindowContentInterface {
public:
    explicit TestContent(sl::SerialDomain* domain, std::uint32_t value = 0, int* destroyed = nullptr)
        : WindowContentInterface(domain), mValue(value), mDestroyed(destroyed) {}
    ~TestContent() override {
        if (mDestroyed) ++*mDestroyed;
    }
    std::uint16_t GetClassId() const override { return kTestContentClassId; }
    const std::string& GetName() const override {
        static const std::string name("TestContent");
        return name;
    }
    int Serialize(sl::SerialScatterGather& packet) const override {
        sl::SerialArgument<std::uint32_t>::Write(packet, mValue);
        return packet.mResult;
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        sl::SerialArgument<std::uint32_t>::Read(packet, mValue);
        return packet.mResult;
    }
    static sl::Serial* Create(sl::SerialDomain* domain) { return new TestContent(domain); }

    std::uint32_t mValue;
    int* mDestroyed;
};

// A metafile picture of the given bytes, as a metafile tile carries it.
inline hx::smart_ptr::Ptr<hx::Emf> Picture(const std::string& bytes) {
    hx::smart_ptr::Ptr<hx::Emf> picture = hx::smart_ptr::MakePtr<hx::Emf>();
    hx::mem::MemoryAtomList form;
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    form.push_back(&n, 4);
    form.push_back(bytes.data(), n);
    picture->Deserialize(form);
    return picture;
}

template <class TS>
class WindowDomain : public sl::SerialDomain {
public:
    typedef typename TS::Node Node;
    typedef hx::smart_ptr::Ptr<Node> NodePtr;

    WindowDomain()
        : SerialDomain(3, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(1)),
                       kNoBandwidthLimit),
          mAddRoot(this, this, &WindowDomain::HandleRpcAddRoot) {
        mClassCreators[service_layer::kWindowNodeClassId] = &Node::CreateObject;
        mClassCreators[service_layer::kWindowBmpContentClassId] = &TS::BmpContent::CreateObject;
        mClassCreators[service_layer::kWindowEmfContentClassId] = &TS::EmfContent::CreateObject;
        mClassCreators[kTestContentClassId] = &TestContent::Create;
    }
    ~WindowDomain() override {
        disconnect_all();
        // The nodes go first, then what they left in the cache.
        mRoots.clear();
        service_layer::WindowContentInterface::ClearLazyDeleteCache(this);
    }

    std::uint16_t GetClassId() const override { return service_layer::kWindowManagerClassId; }
    const std::string& GetName() const override {
        static const std::string name("class WindowDomain");
        return name;
    }
    int Serialize(sl::SerialScatterGather& packet) const override {
        return const_cast<WindowDomain*>(this)->SerializeStaticObject(mAddRoot, packet);
    }
    int Deserialize(sl::SerialScatterGather& packet) override { return DeserializeStaticObject(mAddRoot, packet); }
    void ResetReceive() override {
        mRoots.clear();
        SerialDomain::ResetReceive();
    }

    NodePtr NewNode() { return NodePtr(new Node(this)); }
    // Keeps the root and sends it to the connected sinks.
    void AddRoot(const NodePtr& root) {
        hx::threading::Lock lock(GetDomainLock());
        mRoots.push_back(root);
        mAddRoot.Call(-1, root);
    }
    void HandleRpcAddRoot(NodePtr& root) { mRoots.push_back(root); }

    sl::SerialRemoteCall_1<WindowDomain, NodePtr> mAddRoot;
    std::vector<NodePtr> mRoots;
};

// A sharing domain of store SenderTS joined to a recording sink and to a
// receiving domain of store ReceiverTS, with one root node sent.
template <class SenderTS, class ReceiverTS>
class JoinedDomains {
public:
    typedef WindowDomain<SenderTS> Sender;
    typedef WindowDomain<ReceiverTS> Receiver;

    JoinedDomains() {
        sender.ConnectSink(sender.GetChannelId(), recorder);
        sender.ConnectSink(sender.GetChannelId(), receiver);
        root = sender.NewNode();
        sender.AddRoot(root);
    }
    ~JoinedDomains() { sender.DisconnectAll(sender.GetChannelId()); }

    // The content the receiver's copy of the first root shows, as a Content.
    template <class Content>
    Content* ReceivedAs() {
        if (receiver.mRoots.empty() || !receiver.mRoots.front()->mProperties.mContent) return nullptr;
        return dynamic_cast<Content*>(receiver.mRoots.front()->mProperties.mContent.get());
    }
    // Hands bytes to the receiver as one packet of the peer.
    void Deliver(const std::string& bytes) {
        sl::SerialDomain::PacketPtr packet(new sl::SerialScatterGather);
        packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        receiver.WriteEvent(packet);
    }
    // Sets content on the root and returns the packets that went out for it.
    std::vector<sl::SerialDomain::PacketPtr> SetRootContent(const service_layer::WindowContentPtr& content) {
        const std::size_t before = recorder.Packets().size();
        root->SetContent(content);
        return Sent(before);
    }
    // The packets the sender sent, from index from on.
    std::vector<sl::SerialDomain::PacketPtr> Sent(std::size_t from) {
        const auto all = recorder.Packets();
        return std::vector<sl::SerialDomain::PacketPtr>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    Receiver receiver;
    Sender sender;
    serial_test::RecordingSink recorder;
    typename Sender::NodePtr root;
};

}  // namespace window_test
