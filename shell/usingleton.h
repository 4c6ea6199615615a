#pragma once

// Publishes the one instance of a process-wide class: the constructor of T registers it, its destructor
// clears it. Callers reach it through instance() and rely on main having created it first.
template<typename T> class uSingleton
{
public:
    static T* instance() { return pointer; }

protected:
    uSingleton() { pointer = static_cast<T*>(this); }
    ~uSingleton() { pointer = nullptr; }

private:
    static inline T* pointer = nullptr;
};
