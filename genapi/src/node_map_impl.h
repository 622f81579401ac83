// The node map: owns the nodes, the lock, name lookup, change propagation and polling.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "genapi/interfaces.h"
#include "node.h"

namespace genapi::detail {

class PortNode;

class NodeMapImpl : public INodeMap {
public:
    explicit NodeMapImpl(std::string device_name) : device_name_(std::move(device_name)) {}
    ~NodeMapImpl() override = default;

    // INodeMap
    void GetNodes(NodeList_t& nodes) const override;
    INode* GetNode(const gcstring& name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* port, const gcstring& port_name) const override;
    bool Connect(IPort* port) const override;
    gcstring GetDeviceName() override { return device_name_; }
    void Poll(int64_t elapsed_time) override;
    CLock& GetLock() const override { return lock_; }
    uint64_t GetNumNodes() const override { return by_name_.size(); }
    gcstring GetModelName() const override { return model_name_; }
    gcstring GetVendorName() const override { return vendor_name_; }
    gcstring GetToolTip() const override { return tool_tip_; }

    // Engine side.
    Node* find(std::string_view name) const {
        auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : it->second;
    }
    // Adds a node; named nodes become visible by name (false when the name is taken).
    bool add(std::unique_ptr<Node> node, bool named = true);
    const std::vector<std::unique_ptr<Node>>& all_nodes() const { return nodes_; }
    void reserve(size_t n) {
        nodes_.reserve(n);
        by_name_.reserve(n);
    }
    void add_port(PortNode* port) { ports_.push_back(port); }
    const std::vector<PortNode*>& ports() const { return ports_; }
    void add_polled(Node* n) { polled_.push_back(n); }
    void set_info(std::string model, std::string vendor, std::string tool_tip) {
        model_name_ = std::move(model);
        vendor_name_ = std::move(vendor);
        tool_tip_ = std::move(tool_tip);
    }

    // Drops the caches of every node that depends on the origins (not of `keep`, which has just
    // refreshed its own) and fires the callbacks: the origins first, then their dependents breadth first.
    void propagate(const std::vector<Node*>& origins, Node* keep = nullptr);
    uint32_t next_epoch() { return ++epoch_; }
    void queue_outside(std::shared_ptr<CallbackRecord> cb) { pending_outside_.push_back(std::move(cb)); }

    // Holds the node map's lock; outside-lock callbacks queued meanwhile run after the last release.
    class Guard {
    public:
        explicit Guard(const NodeMapImpl* map);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        NodeMapImpl* map_;
    };

private:
    std::string device_name_;
    std::string model_name_, vendor_name_, tool_tip_;
    mutable CLock lock_;
    int depth_ = 0;
    std::vector<std::shared_ptr<CallbackRecord>> pending_outside_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::unordered_map<std::string_view, Node*> by_name_;
    std::vector<PortNode*> ports_;
    std::vector<Node*> polled_;
    uint32_t epoch_ = 0;
    std::vector<Node*> walk_;  // scratch list of propagate
};

using MapGuard = NodeMapImpl::Guard;

}  // namespace genapi::detail
