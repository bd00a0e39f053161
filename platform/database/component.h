// Named database components with a Tag, listed by an owner in the order they were made.
//
// The schema rewriting of the programs walks an owner's components in order and rewrites each
// stored procedure, package and query among them. The owner only lists its components: each
// lives where it was made (usually as a member of the object that owns the owner) and leaves
// the list when it is destroyed; components still listed when the owner ends are detached.
#pragma once

#include <string>
#include <vector>

namespace halvex::platform::db {

class ComponentOwner;

class Component {
 public:
  Component(ComponentOwner* owner, std::string name);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& Name() const { return name_; }
  // A Tag other than 0 exempts the component from schema rewriting.
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  ComponentOwner* Owner() const { return owner_; }

 private:
  friend class ComponentOwner;
  ComponentOwner* owner_;
  std::string name_;
  int tag_ = 0;
};

class ComponentOwner {
 public:
  ComponentOwner() = default;
  ~ComponentOwner();
  ComponentOwner(const ComponentOwner&) = delete;
  ComponentOwner& operator=(const ComponentOwner&) = delete;

  // In the order the components were made.
  const std::vector<Component*>& Components() const { return components_; }

 private:
  friend class Component;
  std::vector<Component*> components_;
};

}  // namespace halvex::platform::db
