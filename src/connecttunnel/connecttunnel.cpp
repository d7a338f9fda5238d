#include "connecttunnel/connecttunnel.h"

#include <atomic>

namespace connecttunnel {
namespace {

// Until the client speaks the protocol: a handle that never connects.
class Idle final : public Handle {
 public:
  std::string Status() const override { return stopped_ ? "stopped" : "connecting"; }
  void Stop() override { stopped_ = true; }

 private:
  std::atomic<bool> stopped_{false};
};

}  // namespace

core::Result<void> Validate(const TunnelConfig& cfg) {
  if (cfg.ServerAddr.empty()) return core::Fail("connecttunnel: ServerAddr is required");
  return {};
}

core::Result<std::shared_ptr<Handle>> Start(TunnelConfig cfg, Timings) {
  if (auto ok = Validate(cfg); !ok) return std::unexpected(std::move(ok.error()));
  return std::make_shared<Idle>();
}

}  // namespace connecttunnel
