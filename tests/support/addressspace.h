#pragma once
// A bound on this process's address space for one step of a test. A step that would take far more memory than it
// should then fails to allocate, and the test with it, instead of taking the memory of a machine shared with others.
// Header only.
#include "peakmemory.h"
#include <sys/resource.h>

class AddressSpaceBound
{
public:
    // The process may map `extraBytes` more than it has mapped now.
    explicit AddressSpaceBound(qint64 extraBytes)
    {
        const qint64 mapped = mappedBytes();
        if (mapped < 0 || getrlimit(RLIMIT_AS, &before) != 0)
            return;
        rlimit bounded = before;
        bounded.rlim_cur = rlim_t(mapped + extraBytes);
        // A tighter bound set from outside bounds the step already.
        if (before.rlim_cur != RLIM_INFINITY && bounded.rlim_cur >= before.rlim_cur) {
            isBoundedOutside = true;
            return;
        }
        isBounded = setrlimit(RLIMIT_AS, &bounded) == 0;
    }
    ~AddressSpaceBound()
    {
        if (isBounded)
            setrlimit(RLIMIT_AS, &before);
    }
    AddressSpaceBound(const AddressSpaceBound&) = delete;
    AddressSpaceBound& operator=(const AddressSpaceBound&) = delete;

    bool isActive() const { return isBounded || isBoundedOutside; }

    // What the process has mapped; -1 when unknown.
    static qint64 mappedBytes() { return PeakMemory::statusBytes("VmSize:"); }

private:
    rlimit before {};
    bool isBounded = false;
    bool isBoundedOutside = false;
};
