# gdb set-up for lpcsim's GDB server (and any probe whose monitor commands reset or run the
# chip): source it before `target remote`, as in
#
#   gdb-multiarch -x tools/lpcsim.gdb IMAGE.elf -ex 'target remote :3333'
#
# The remote protocol gives a server no way to tell gdb that a monitor command changed the
# core's registers (`monitor reset`, `monitor run 1s`), so gdb would go on showing the state it
# fetched before. After every monitor command it forgets the registers and frames it holds and
# fetches them again.
define hookpost-monitor
  maintenance flush register-cache
end
