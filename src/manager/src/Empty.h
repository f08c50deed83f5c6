#pragma once
// hx::Empty: a tag argument that selects a constructor which builds an object
// bare, leaving its naming and registration to a later step.

namespace hx {

struct Empty {};

}  // namespace hx
