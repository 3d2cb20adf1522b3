# The command's output reaches the console and its exit code is the rig's.
# expect-exit: 7
# expect-output: ^kernel [0-9]+\.[0-9]+.*-amd64 as uid 0$
echo "kernel $(uname -r) as uid $(id -u)"
exit 7
