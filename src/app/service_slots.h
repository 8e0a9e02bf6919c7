#pragma once
// The function slots through which a part of the window calls into parts of
// the program wired in later: one process-wide set per kind, filled with
// defaults that log, and replaced (or put back, in tests) as a whole.
namespace kelvra {

template <class Services, Services (*make_defaults)()>
Services& service_slots() {
  static Services services = make_defaults();
  return services;
}

}  // namespace kelvra
