/*
 * Keeps an owner's list and its components' back pointers in step, whichever side is destroyed
 * first.
 */
#include "platform/database/component.h"

#include <algorithm>

namespace halvex::platform::db {

Component::Component(ComponentOwner* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

Component::~Component() {
  if (owner_ == nullptr) return;
  auto& list = owner_->components_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

ComponentOwner::~ComponentOwner() {
  // A component outliving its owner would otherwise erase itself from a destroyed list.
  for (Component* c : components_) c->owner_ = nullptr;
}

}  // namespace halvex::platform::db
