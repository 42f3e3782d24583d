/*
 * Implements an ordered list of non-null object references and its mutable form. Each path that
 * adds an object rejects null first, which lets searches and comparisons call isEqual on the
 * elements without testing them. A mutable array's changes raise a counter that an enumerator
 * copied when it was created; the enumerator compares the two at each step and throws once they
 * differ.
 */
#include "platform/foundation/NSArray.h"

#include <algorithm>
#include <string>

namespace foundation {

NSArray::NSArray(std::initializer_list<Ref<NSObject>> objects) : m_objects(objects) {
  for (const auto& object : m_objects) CheckNotNull(object.get());
}

NSArray::NSArray(std::vector<Ref<NSObject>> objects) : m_objects(std::move(objects)) {
  for (const auto& object : m_objects) CheckNotNull(object.get());
}

void NSArray::CheckNotNull(const NSObject* object) {
  if (!object) throw NSException(NSInvalidArgumentException, "attempt to insert nil object into an array");
}

Ref<NSObject> NSArray::objectAtIndex(std::size_t index) const {
  // An index equal to the count is already out of range: with three objects, index 3 throws with
  // "[0 .. 3)" in the message. An empty array rejects every index.
  if (index >= m_objects.size()) {
    throw NSException(NSRangeException, "index " + std::to_string(index) + " beyond bounds [0 .. " +
                                            std::to_string(m_objects.size()) + ")");
  }
  return m_objects[index];
}

std::size_t NSArray::indexOfObject(const NSObject* object) const {
  if (!object) return NSNotFound;
  for (std::size_t i = 0; i < m_objects.size(); ++i) {
    // Identity is tried first, so isEqual runs only for a different object.
    if (m_objects[i].get() == object || m_objects[i]->isEqual(object)) return i;
  }
  return NSNotFound;
}

std::size_t NSArray::indexOfObjectIdenticalTo(const NSObject* object) const noexcept {
  for (std::size_t i = 0; i < m_objects.size(); ++i) {
    if (m_objects[i].get() == object) return i;
  }
  return NSNotFound;
}

bool NSArray::isEqualToArray(const NSArray* other) const {
  // Equal sizes are required before the loop, since it uses this array's indexes on the other one.
  if (!other || other->m_objects.size() != m_objects.size()) return false;
  for (std::size_t i = 0; i < m_objects.size(); ++i) {
    if (!m_objects[i]->isEqual(other->m_objects[i].get())) return false;
  }
  return true;
}

bool NSArray::isEqual(const NSObject* other) const {
  // The cast gives null for null or another kind of object. A mutable and an immutable array with
  // equal contents can match.
  const auto* array = dynamic_cast<const NSArray*>(other);
  return array && isEqualToArray(array);
}

void NSArray::Enumerator::CheckUnchanged() const {
  if (m_array->m_mutations != m_mutations) {
    throw NSException(NSGenericException, "Collection was mutated while being enumerated.");
  }
}

bool NSArray::Enumerator::AtEnd() const {
  // Checking before the bounds test makes a change in the last pass throw instead of ending the
  // loop quietly.
  CheckUnchanged();
  return m_index >= m_array->m_objects.size();
}

Ref<NSObject> NSArray::Enumerator::operator*() const {
  CheckUnchanged();
  return m_array->m_objects.at(m_index);
}

NSArray::Enumerator& NSArray::Enumerator::operator++() {
  CheckUnchanged();
  ++m_index;
  return *this;
}

void NSMutableArray::addObject(const Ref<NSObject>& object) {
  CheckNotNull(object.get());
  m_objects.push_back(object);
  ++m_mutations;
}

void NSMutableArray::insertObject(const Ref<NSObject>& object, std::size_t index) {
  CheckNotNull(object.get());
  // The count itself is a valid position and appends: with three objects, index 3 is accepted and
  // 4 throws.
  if (index > m_objects.size()) {
    throw NSException(NSRangeException, "insert index " + std::to_string(index) + " beyond bounds");
  }
  m_objects.insert(m_objects.begin() + static_cast<std::ptrdiff_t>(index), object);
  ++m_mutations;
}

void NSMutableArray::removeObject(const NSObject* object) {
  if (!object) return;
  // Keep the removed objects alive until the array is consistent again: their destructors
  // may look at this array.
  std::vector<Ref<NSObject>> removed;
  // The stable partition moves matches to the back and keeps the survivors in their order.
  auto keep = std::stable_partition(m_objects.begin(), m_objects.end(), [&](const Ref<NSObject>& o) {
    return !(o.get() == object || o->isEqual(object));
  });
  // Without a match the counter stays as it was, so a running enumeration may continue.
  if (keep == m_objects.end()) return;
  removed.assign(std::make_move_iterator(keep), std::make_move_iterator(m_objects.end()));
  m_objects.erase(keep, m_objects.end());
  ++m_mutations;
}

void NSMutableArray::removeObjectAtIndex(std::size_t index) {
  // This throws for a bad index before anything changes, and the reference delays the object's
  // release until the array is updated.
  Ref<NSObject> removed = objectAtIndex(index);
  m_objects.erase(m_objects.begin() + static_cast<std::ptrdiff_t>(index));
  ++m_mutations;
}

void NSMutableArray::removeAllObjects() {
  std::vector<Ref<NSObject>> removed;
  // Swapping empties the array first; the old objects are released on return.
  removed.swap(m_objects);
  ++m_mutations;
}

}  // namespace foundation
