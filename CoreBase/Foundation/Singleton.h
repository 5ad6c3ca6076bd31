#pragma once
// The one-instance pattern of the launcher's process-wide objects: the
// constructor registers the instance, the destructor clears the registration,
// Instance() returns it or nullptr. The owner (not the template) decides the
// instance's life; registering and reading are not locked, so the owner
// creates and destroys it while no other thread reads it.

template <class T>
class CSingleton {
 public:
  static T* Instance() { return static_cast<T*>(s_instance); }

 protected:
  // The base pointer is registered: while the base is being constructed or
  // destroyed there is no complete T to convert to yet (or any more).
  // A later instance takes over the registration (tests make short-lived
  // ones beside the process's own).
  CSingleton() { s_instance = this; }
  ~CSingleton() {
    if (s_instance == this) s_instance = nullptr;
  }
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

 private:
  static inline CSingleton* s_instance = nullptr;
};
