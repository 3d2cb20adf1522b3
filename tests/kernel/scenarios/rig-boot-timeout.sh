# A guest that does not boot in time is stopped and reported as such.
# rig: --boot-timeout 0.5
# expect-exit: 124
exit 0
