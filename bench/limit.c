// SPDX-FileCopyrightText: 2026 The clock-report developers
// SPDX-License-Identifier: MIT

/* The kernel's limit of the startup benchmark: a program with no C library
 * whose entry point only makes the exit system call. Nothing runs before
 * it, so what it costs is the kernel's: fork, exec, mapping the program,
 * exit and the parent's wait.
 *
 * Two variants (x86 only) show what a C library's start adds to that: with
 * CPUID_COUNT it first runs that many CPUID instructions, as the C library
 * does to learn the processor, and in a virtual machine each one is a trap
 * to the hypervisor; with PAGES_TOUCHED it first writes to that many pages
 * of its own, each a page fault, as the C library's start touches its data,
 * its heap and its thread's storage. */

#define STRINGIFY(x) #x
#define TEXT(x) STRINGIFY(x)
#if (defined(CPUID_COUNT) || defined(PAGES_TOUCHED)) && !(defined(__x86_64__) || defined(__i386__))
#error "CPUID_COUNT and PAGES_TOUCHED are for x86 only"
#elif defined(CPUID_COUNT)
/* Leaf 0 each time: the vendor's name, which every processor answers. */
#define BEFORE_EXIT ".rept " TEXT(CPUID_COUNT) "\n xor %eax, %eax\n cpuid\n .endr\n"
#elif defined(PAGES_TOUCHED)
/* One byte of each page of a zero-filled area, which only a write maps. */
static char pages[PAGES_TOUCHED][4096] __attribute__((used));
#define TOUCH_A_PAGE "movb $1, pages + offset\n .set offset, offset + 4096\n"
#define BEFORE_EXIT ".set offset, 0\n .rept " TEXT(PAGES_TOUCHED) "\n" TOUCH_A_PAGE ".endr\n"
#else
#define BEFORE_EXIT ""
#endif

/* exit(0), in the architecture's own system call convention: its row of
 * cmake/architectures.cmake, which the build writes into this header as
 * the macro EXIT. */
#include "exit-call.h"

__asm__(".text\n"
        ".globl _start\n"
        ".type _start, %function\n"
        "_start:\n" BEFORE_EXIT EXIT);
