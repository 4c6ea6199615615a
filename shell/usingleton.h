#pragma once

// Publishes the one instance of a process-wide class: the constructor of T registers it, its destructor
// clears it. Callers reach it through instance() and rely on main having created it first.
template<typename T> class uSingleton
{
public:
    // The cast waits until asked: while this base is built the object is not yet a T.
    static T* instance() { return pointer ? static_cast<T*>(pointer) : nullptr; }

protected:
    uSingleton() { pointer = this; }
    ~uSingleton() { pointer = nullptr; }

private:
    static inline uSingleton* pointer = nullptr;
};
