// How often a long call offers to be interrupted.
#ifndef BREMOLT_INTERRUPT_CADENCE_H
#define BREMOLT_INTERRUPT_CADENCE_H

#include <cstddef>

namespace bremolt {
namespace core {

// Cells between two calls of the interrupt hook.
constexpr std::size_t kCellsPerCheck = 100000;

// Calls the caller's hook between phases and about every kCellsPerCheck
// cells within them. The hook may throw to abandon the call.
template <typename Hook>
class InterruptCadence {
 public:
  explicit InterruptCadence(Hook& hook) : hook_(hook) {}

  void check_now() { hook_(); }

  void cells_done(std::size_t cells) {
    since_check_ += cells;
    if (since_check_ >= kCellsPerCheck) {
      since_check_ = 0;
      hook_();
    }
  }

 private:
  Hook& hook_;
  std::size_t since_check_ = 0;
};

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_INTERRUPT_CADENCE_H
