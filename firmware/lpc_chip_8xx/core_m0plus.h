// The Cortex-M0+ core's own registers (system control block, SysTick, NVIC) and the few
// instructions C cannot express. The core has two priority bits: 0 is the highest, 3 the lowest.
#pragma once
#include <cstdint>

#include "memmap_8xx.h"

// System control block, from CPUID at 0xE000ED00.
struct CORE_SCB_T {
  volatile const uint32_t CPUID;  // 0x00
  volatile uint32_t ICSR;         // 0x04 interrupt control and state
  volatile uint32_t VTOR;         // 0x08 vector table offset
  volatile uint32_t AIRCR;        // 0x0C application interrupt and reset control
  volatile uint32_t SCR;          // 0x10 system control: SLEEPONEXIT, SLEEPDEEP, SEVONPEND
  volatile const uint32_t CCR;    // 0x14
  uint32_t RESERVED0;
  volatile uint32_t SHPR[2];  // 0x1C SHPR2 (SVCall), 0x20 SHPR3 (PendSV, SysTick)
  volatile uint32_t SHCSR;    // 0x24
};
static_assert(sizeof(CORE_SCB_T) == 0x28);

constexpr uint32_t SCB_SCR_SLEEPONEXIT = 1u << 1;
constexpr uint32_t SCB_SCR_SLEEPDEEP = 1u << 2;
constexpr uint32_t SCB_SCR_SEVONPEND = 1u << 4;
constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;

// SysTick, at 0xE000E010: a 24-bit down-counter on the processor clock.
struct CORE_SYSTICK_T {
  volatile uint32_t CTRL;        // ENABLE 0, TICKINT 1, CLKSOURCE 2, COUNTFLAG 16
  volatile uint32_t LOAD;        // reload value, 24 bits
  volatile uint32_t VAL;         // current value; any write clears it (and COUNTFLAG)
  volatile const uint32_t CALIB;
};

constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;  // 1 = processor clock
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_RELOAD_Msk = 0x00FFFFFF;

// NVIC, at 0xE000E100: one bit per device interrupt in each set/clear register.
struct CORE_NVIC_T {
  volatile uint32_t ISER[1];  // 0x000 set enable
  uint32_t RESERVED0[31];
  volatile uint32_t ICER[1];  // 0x080 clear enable
  uint32_t RESERVED1[31];
  volatile uint32_t ISPR[1];  // 0x100 set pending
  uint32_t RESERVED2[31];
  volatile uint32_t ICPR[1];  // 0x180 clear pending
  uint32_t RESERVED3[95];
  volatile uint32_t IPR[8];  // 0x300 priorities, four interrupts per word (word access only)
};
static_assert(sizeof(CORE_NVIC_T) == 0x320);

constexpr uint32_t SCB_BASE = 0xE000ED00;
constexpr uint32_t SysTick_BASE = 0xE000E010;
constexpr uint32_t NVIC_BASE = 0xE000E100;
#define SCB (lpcBlock<CORE_SCB_T>(SCB_BASE))
#define SysTick (lpcBlock<CORE_SYSTICK_T>(SysTick_BASE))
#define NVIC (lpcBlock<CORE_NVIC_T>(NVIC_BASE))

constexpr unsigned NVIC_PRIO_BITS = 2;

/// Wait for interrupt: sleeps until an interrupt is pending, even one masked by PRIMASK.
static inline void __WFI() { __asm volatile("wfi" ::: "memory"); }
/// Wait for event.
static inline void __WFE() { __asm volatile("wfe" ::: "memory"); }
/// Send event.
static inline void __SEV() { __asm volatile("sev" ::: "memory"); }
/// No operation.
static inline void __NOP() { __asm volatile("nop"); }
/// Clears PRIMASK: interrupts may be taken again.
static inline void __enable_irq() { __asm volatile("cpsie i" ::: "memory"); }
/// Sets PRIMASK: no interrupt is taken, though one still wakes WFI.
static inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }
/// Instruction synchronisation barrier.
static inline void __ISB() { __asm volatile("isb" ::: "memory"); }
/// Data synchronisation barrier.
static inline void __DSB() { __asm volatile("dsb" ::: "memory"); }
/// Data memory barrier.
static inline void __DMB() { __asm volatile("dmb" ::: "memory"); }

/// PRIMASK: 1 while interrupts are masked.
static inline uint32_t __get_PRIMASK() {
  uint32_t r;
  __asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}
/// Writes PRIMASK.
static inline void __set_PRIMASK(uint32_t v) { __asm volatile("msr primask, %0" ::"r"(v) : "memory"); }

/// Enables device interrupt `irq` in the NVIC.
static inline void NVIC_EnableIRQ(IRQn_Type irq) { NVIC->ISER[0] = 1u << (irq & 31); }
/// Disables device interrupt `irq` in the NVIC.
static inline void NVIC_DisableIRQ(IRQn_Type irq) { NVIC->ICER[0] = 1u << (irq & 31); }
/// Makes device interrupt `irq` pending.
static inline void NVIC_SetPendingIRQ(IRQn_Type irq) { NVIC->ISPR[0] = 1u << (irq & 31); }
/// Clears a pending device interrupt `irq`.
static inline void NVIC_ClearPendingIRQ(IRQn_Type irq) { NVIC->ICPR[0] = 1u << (irq & 31); }
/// True while device interrupt `irq` is pending.
static inline bool NVIC_GetPendingIRQ(IRQn_Type irq) { return (NVIC->ISPR[0] >> (irq & 31)) & 1; }

/// Sets the priority (0 highest .. 3 lowest) of a device interrupt or of SVCall, PendSV or
/// SysTick. The priority registers take word accesses only, hence the read-modify-write.
static inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
  const uint32_t shift = (uint32_t(irq) & 3) * 8;
  const uint32_t field = (priority << (8 - NVIC_PRIO_BITS)) & 0xFF;
  volatile uint32_t& reg =
      int(irq) < 0 ? SCB->SHPR[((uint32_t(irq) & 15) - 8) >> 2] : NVIC->IPR[uint32_t(irq) >> 2];
  reg = (reg & ~(0xFFu << shift)) | (field << shift);
}

/// Starts SysTick interrupting every `ticks` processor clocks at the lowest priority. Returns 1
/// and leaves SysTick alone when ticks - 1 does not fit the 24-bit reload register, else 0.
static inline uint32_t SysTick_Config(uint32_t ticks) {
  if (ticks - 1 > SysTick_LOAD_RELOAD_Msk) return 1;
  SysTick->LOAD = ticks - 1;
  NVIC_SetPriority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1);
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return 0;
}

/// Requests a system reset; does not return.
[[noreturn]] static inline void NVIC_SystemReset() {
  __DSB();
  SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
  __DSB();
  for (;;) {
  }
}
