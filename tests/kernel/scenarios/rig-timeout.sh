# A command that overruns its time is stopped with its guest.
# rig: --timeout 5
# expect-exit: 124
sleep 600
