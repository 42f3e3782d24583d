#pragma once
// NSArray / NSMutableArray: ordered object lists. Enumerating with a range-for is fast
// enumeration: changing a mutable array while it is being enumerated throws an
// NSGenericException at the next step instead of going on over the changed list.

#include "platform/foundation/NSObject.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <vector>

namespace foundation {

inline constexpr std::size_t NSNotFound = std::numeric_limits<std::size_t>::max();

class NSArray : public NSObject {
 public:
  NSArray() = default;
  // Throws NSInvalidArgumentException for a null entry.
  NSArray(std::initializer_list<Ref<NSObject>> objects);
  explicit NSArray(std::vector<Ref<NSObject>> objects);

  std::size_t count() const noexcept { return m_objects.size(); }
  // Throws NSRangeException for an index past the end.
  Ref<NSObject> objectAtIndex(std::size_t index) const;
  // Position of the first object isEqual to `object`, or NSNotFound.
  std::size_t indexOfObject(const NSObject* object) const;
  std::size_t indexOfObjectIdenticalTo(const NSObject* object) const noexcept;
  bool containsObject(const NSObject* object) const { return indexOfObject(object) != NSNotFound; }

  bool isEqualToArray(const NSArray* other) const;
  bool isEqual(const NSObject* other) const override;

  // Fast enumeration. Each step hands out a new reference, so an object stays alive while
  // the loop body uses it. The array itself must stay referenced for the whole loop: hold a
  // Ref in a variable rather than enumerating *f() of a function returning Ref<NSArray>.
  class Enumerator {
   public:
    using value_type = Ref<NSObject>;
    using difference_type = std::ptrdiff_t;
    Enumerator() = default;
    Enumerator(const NSArray* array, std::size_t index) noexcept
        : m_array(array), m_index(index), m_mutations(array->m_mutations) {}
    Ref<NSObject> operator*() const;
    Enumerator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Enumerator& it, std::default_sentinel_t) { return it.AtEnd(); }

   private:
    void CheckUnchanged() const;
    bool AtEnd() const;
    const NSArray* m_array = nullptr;
    std::size_t m_index = 0;
    std::uint64_t m_mutations = 0;
  };
  Enumerator begin() const noexcept { return Enumerator(this, 0); }
  std::default_sentinel_t end() const noexcept { return {}; }

 protected:
  static void CheckNotNull(const NSObject* object);

  std::vector<Ref<NSObject>> m_objects;
  // Counts changes, so an enumeration can tell that the array changed under it.
  std::uint64_t m_mutations = 0;
};

class NSMutableArray : public NSArray {
 public:
  using NSArray::NSArray;

  // Throws NSInvalidArgumentException for null.
  void addObject(const Ref<NSObject>& object);
  // Throws NSInvalidArgumentException for null and NSRangeException past the end.
  void insertObject(const Ref<NSObject>& object, std::size_t index);
  // Removes every object isEqual to `object` (for plain objects: that very object).
  void removeObject(const NSObject* object);
  void removeObjectAtIndex(std::size_t index);
  void removeAllObjects();
};

}  // namespace foundation
