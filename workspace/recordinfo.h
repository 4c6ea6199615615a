#pragma once
#include "bookstore/treerows.h"

// One record as the workspace shows it; the executor of this process hands the tree's records over as they are.
using recordInfo = TreeRecord;
