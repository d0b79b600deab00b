// Overloaded: one visitor made of several lambdas, one per alternative, for std::visit. A
// variant's alternative that no lambda takes does not compile, so a dispatch over a variant
// written with it names every alternative.
#pragma once

namespace quarlane {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace quarlane
