#pragma once
#include "sharing/frame/bookproof.h"

// Book proofs that a test can derive by the hundred: every host, client and relay of the test's process derives
// them at this cost while the object lives, and at the program's cost again after.
class CheapProofs
{
public:
    static constexpr BookProof::Cost cost { 16, 1, 1 };

    CheapProofs() { BookProof::setCost(cost); }
    ~CheapProofs() { BookProof::setCost(BookProof::standardCost); }
    CheapProofs(const CheapProofs&) = delete;
    CheapProofs& operator=(const CheapProofs&) = delete;
};
