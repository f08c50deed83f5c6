#pragma once
// A plain serial domain that holds window nodes as a window manager would:
// its creator table makes the store's final node for 0xC151, a test
// content for 0x9C27 and the store's metafile content for 0xACE8, and one
// remote call (id 1) hands a root node to the peer. Used by the
// window-model tests, their fuzz target and benchmark.

#include <cstdint>
#include <string>
#include <vector>

#include "../../serialization/SerialTestDomain.h"
#include "SerializableList.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowModel.h"
#include "applicationsharing/WindowTypeStores.h"

namespace window_test {

// A content with one 32-bit value as its full state.
class TestContent : public service_layer::WindowContentInterface {
public:
    explicit TestContent(sl::SerialDomain* domain, std::uint32_t value = 0, int* destroyed = nullptr)
        : WindowContentInterface(domain), mValue(value), mDestroyed(destroyed) {}
    ~TestContent() override {
        if (mDestroyed) ++*mDestroyed;
    }
    std::uint16_t GetClassId() const override { return service_layer::kWindowBmpContentClassId; }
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
        mClassCreators[service_layer::kWindowBmpContentClassId] = &TestContent::Create;
        mClassCreators[service_layer::kWindowEmfContentClassId] = &TS::EmfContent::CreateObject;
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

}  // namespace window_test
