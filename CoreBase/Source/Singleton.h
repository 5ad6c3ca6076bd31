#pragma once
// The one-instance pattern of the launcher's process-wide objects: the
// constructor registers the instance, the destructor clears the registration,
// Instance() returns it or nullptr. The owner (not the template) decides the
// instance's life; registering and reading are not locked, so the owner
// creates and destroys it while no other thread reads it.
#include <cassert>

template <class T>
class CSingleton {
 public:
  static T* Instance() { return s_instance; }

 protected:
  CSingleton() {
    assert(s_instance == nullptr && "a second instance of a singleton");
    s_instance = static_cast<T*>(this);
  }
  ~CSingleton() {
    if (s_instance == static_cast<T*>(this)) s_instance = nullptr;
  }
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

 private:
  static inline T* s_instance = nullptr;
};
