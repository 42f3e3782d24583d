#pragma once
// The root of the Foundation stand-in objects: an intrusively reference-counted object with
// a class identity (isKindOfClass), the strong reference Ref<T>, the autorelease pool, the
// selector mechanism (a target plus a selector performed with one object argument) and the
// exception that Foundation operations raise.
//
// Objects live on the heap and as long as anyone holds a reference: create them with
// make<T>(...) or a class factory, keep them in Ref<T>. Reference counts are atomic, so an
// immutable object may be shared between threads; mutable collections are not synchronised.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace foundation {

// Names of the exceptions that Foundation operations raise.
inline constexpr const char* NSGenericException = "NSGenericException";
inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSRangeException = "NSRangeException";

// What a Foundation operation throws when it is misused (an unknown selector, a nil object
// where one is required, an index out of range, a collection changed while enumerated).
class NSException : public std::runtime_error {
 public:
  NSException(std::string name, const std::string& reason)
      : std::runtime_error(reason), m_name(std::move(name)) {}
  const std::string& name() const noexcept { return m_name; }
  const char* reason() const noexcept { return what(); }

 private:
  std::string m_name;
};

class NSObject;

// A selector: something a target can perform with one object argument. Selectors are
// compared by identity; selector<&Class::Method>() gives the same SEL for the same method
// everywhere in the program and different SELs for different methods.
struct Selector {
  void (*perform)(NSObject* target, NSObject* argument);
  bool (*respondedBy)(const NSObject* target);
};
using SEL = const Selector*;

// Strong reference to an object: retains on copy, releases on destruction.
template <class T>
class Ref {
 public:
  constexpr Ref() noexcept = default;
  constexpr Ref(std::nullptr_t) noexcept {}
  // Takes a new reference to `object` (which must live on the heap, or be immortal).
  Ref(T* object) noexcept : m_object(object) {
    if (m_object) m_object->retain();
  }
  Ref(const Ref& other) noexcept : Ref(other.m_object) {}
  Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <class U>
    requires std::convertible_to<U*, T*>
  Ref(const Ref<U>& other) noexcept : Ref(other.get()) {}
  template <class U>
    requires std::convertible_to<U*, T*>
  Ref(Ref<U>&& other) noexcept : m_object(other.detach()) {}
  ~Ref() {
    if (m_object) m_object->release();
  }
  Ref& operator=(Ref other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }

  T* get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  T& operator*() const noexcept { return *m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }
  // Gives up this reference without releasing it (for moving between Ref types).
  T* detach() noexcept { return std::exchange(m_object, nullptr); }

  template <class U>
  friend bool operator==(const Ref& a, const Ref<U>& b) noexcept {
    return a.get() == b.get();
  }
  friend bool operator==(const Ref& a, const T* b) noexcept { return a.get() == b; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return !a; }

 private:
  T* m_object = nullptr;
};

template <class T, class... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// The object as a T when it is of that kind, else null.
template <class T, class U>
Ref<T> ref_cast(const Ref<U>& object) {
  return Ref<T>(dynamic_cast<T*>(object.get()));
}

class NSObject {
 public:
  NSObject() noexcept = default;
  virtual ~NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

  void retain() const noexcept {
    if (!m_immortal) m_retainCount.fetch_add(1, std::memory_order_relaxed);
  }
  void release() const noexcept {
    if (!m_immortal && m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Dispose(this);
  }
  // Hands one reference to the innermost autorelease pool of the calling thread, so the
  // object lives at least until that pool drains. Returns the object.
  NSObject* autorelease();
  std::size_t retainCount() const noexcept { return m_retainCount.load(std::memory_order_relaxed); }

  template <class T>
  bool isKindOfClass() const noexcept {
    if constexpr (std::is_same_v<T, NSObject>) return true;
    else return dynamic_cast<const T*>(this) != nullptr;
  }
  template <class T>
  bool isMemberOfClass() const noexcept {
    return typeid(*this) == typeid(T);
  }

  // Object equality; identity unless a class compares contents.
  virtual bool isEqual(const NSObject* other) const { return other == this; }

  bool respondsToSelector(SEL selector) const { return selector && selector->respondedBy(this); }
  // Performs `selector` on this object with `argument`. Throws NSInvalidArgumentException
  // when this object does not implement the selector or the argument is not of the kind
  // the method takes.
  void performSelector(SEL selector, NSObject* argument);

 protected:
  // For objects that exist once per process and are never destroyed (the null object, the
  // shared booleans): retain and release leave them alone.
  struct ImmortalTag {};
  constexpr explicit NSObject(ImmortalTag) noexcept : m_immortal(true) {}

 private:
  // Destroys an object whose last reference went. Objects released by a destructor that is
  // running on the same thread wait in a list and are destroyed one after another when it
  // returns, so a chain of nested collections of any length is destroyed without recursion.
  static void Dispose(const NSObject* object) noexcept;

  // The next object waiting in that list.
  mutable const NSObject* m_nextDisposal = nullptr;
  mutable std::atomic<std::size_t> m_retainCount{0};
  bool m_immortal = false;
};

namespace detail {

template <class Method>
struct MethodTraits;
template <class T, class R, class A>
struct MethodTraits<R (T::*)(A*)> {
  using Target = T;
  using Argument = A;
};
template <class T, class R, class A>
struct MethodTraits<R (T::*)(A*) noexcept> : MethodTraits<R (T::*)(A*)> {};

[[noreturn]] void ThrowUnrecognizedSelector();
[[noreturn]] void ThrowWrongArgument();

template <auto Method>
void PerformMethod(NSObject* target, NSObject* argument) {
  using Traits = MethodTraits<decltype(Method)>;
  auto* typedTarget = dynamic_cast<typename Traits::Target*>(target);
  if (!typedTarget) ThrowUnrecognizedSelector();
  auto* typedArgument = dynamic_cast<typename Traits::Argument*>(argument);
  if (argument && !typedArgument) ThrowWrongArgument();
  (typedTarget->*Method)(typedArgument);
}

template <auto Method>
bool RespondedBy(const NSObject* target) {
  using Traits = MethodTraits<decltype(Method)>;
  return dynamic_cast<const typename Traits::Target*>(target) != nullptr;
}

template <auto Method>
inline constexpr Selector kSelector{&PerformMethod<Method>, &RespondedBy<Method>};

}  // namespace detail

// The selector of a member function `R Class::Method(Arg*)` of an NSObject class, where Arg
// is NSObject or a class derived from it.
template <auto Method>
constexpr SEL selector() noexcept {
  using Traits = detail::MethodTraits<decltype(Method)>;
  static_assert(std::is_base_of_v<NSObject, typename Traits::Target>, "targets are objects");
  static_assert(std::is_base_of_v<NSObject, typename Traits::Argument>, "arguments are objects");
  return &detail::kSelector<Method>;
}

// Keeps a reference to every object autoreleased on its thread while it is the innermost
// pool, and releases them when it is drained or destroyed. Pools nest per thread; use them as
// local variables. An object autoreleased with no pool in place is released when its thread
// ends.
class NSAutoreleasePool {
 public:
  NSAutoreleasePool();
  ~NSAutoreleasePool();
  NSAutoreleasePool(const NSAutoreleasePool&) = delete;
  NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

  // Releases what the pool holds; the pool stays in place.
  void drain() noexcept;
  std::size_t count() const noexcept { return m_objects.size(); }

  // Adds one reference to the innermost pool of the calling thread.
  static void addObject(NSObject* object);

 private:
  std::vector<Ref<NSObject>> m_objects;
  NSAutoreleasePool* m_outer;
};

// Storage for an object that lives for the whole process: constant-initialised, so it can be
// used from any static initialiser, and never destroyed, so it can be used from any static
// destructor.
template <class T>
union NeverDestroyed {
  T value;
  template <class... Args>
  constexpr explicit NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
  ~NeverDestroyed() {}
};

}  // namespace foundation
