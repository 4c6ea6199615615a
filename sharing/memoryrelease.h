#pragma once

// Hands memory that the process has freed back to the system. The C library keeps freed blocks for reuse,
// and after a client that held many large buffers (answers it never read, say) has gone they stay with the
// process unless asked for; elsewhere this does nothing.
namespace MemoryRelease {
void releaseFreed();
}
