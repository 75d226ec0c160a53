#!/usr/bin/env bash
# The README's recipe for many machines, run as written against two host names that an sshd of
# the test's own serves on a high port of 127.0.0.1, with a host key, a client key and a remote
# home made for the test: each part in a directory of its own, its factors.txt and output
# brought back and merged, the remote directories removed, and the union of the parts' lines
# equal to one run's. Exits 77 (skipped) where no sshd can be started.
#
# Nothing is written outside the test's temporary directory, and no sshd outlives the test: the
# sshd runs in a mount namespace of its own, where a tmpfs over /run holds its privilege
# separation directory and the test's remote home is mounted over the user's home directory
# (where sshd starts the remote sessions and `--workdir ...` makes its directories); it gets
# SIGKILL when the test's shell ends, however it ends (PR_SET_PDEATHSIG, set by setpriv). The
# local parallel keeps its cache under a HOME of the test's (run_in_clone).
set -euo pipefail
source "$(dirname "$0")/readme_recipe.bash"
readme=$1 build=$(cd "$2" && pwd)
skip() { echo "skipped: $*"; exit 77; }

sshd=/usr/sbin/sshd
for tool in "$sshd" ssh ssh-keygen rsync parallel unshare setpriv; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
# The sshd's own mount namespace needs root, and so does sshd's privilege separation.
[ "$(id -u)" -eq 0 ] || skip "the test's sshd needs root for a mount namespace of its own"
work=$(mktemp -d)
sshd_pid=
cleanup() {
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -C dorvik-test-host -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C dorvik-test-client -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
# The remote sessions get a HOME of their own, so that no shell start-up file of the user's runs;
# in the sshd's namespace it is also mounted over the user's home directory, so the parts' work
# directories are made under it.
mkdir "$work/remote-home"
user=$(id -un)
user_home=$(getent passwd "$user" | cut -d : -f 6)
workdirs=$work/remote-home/.parallel/tmp
# parallel keeps a cache of its own there (sshlogin/, made on its first run on a host); the parts'
# work directories are the other entries.
work_dirs() { ls "$workdirs" 2> /dev/null | grep -vx sshlogin || true; }

start_sshd() {
  cat > "$work/sshd_config" <<CONFIG
Port $1
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
SetEnv PATH=$build:/usr/local/bin:/usr/bin:/bin HOME=$work/remote-home
LogLevel ERROR
CONFIG
  # unshare and sh end in exec, so the sshd is this shell's child, and its death signal is this
  # shell's end.
  unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=0755 dorvik-test-run /run && mkdir -m 0755 /run/sshd &&
    mount --bind "$1" "$2" &&
    exec setpriv --pdeathsig KILL "$3" -D -e -f "$4"' sh \
    "$work/remote-home" "$user_home" "$sshd" "$work/sshd_config" 2>> "$work/sshd.log" &
  sshd_pid=$!
  # Listening can take seconds on a loaded machine; an sshd that never gets there is ended, so that
  # no two of the test's sshds run at once.
  for _ in $(seq 300); do
    kill -0 "$sshd_pid" 2> /dev/null || { sshd_pid=; return 1; }
    answers "$1" && return 0
    sleep 0.1
  done
  kill "$sshd_pid" 2> /dev/null || true
  wait "$sshd_pid" 2> /dev/null || true
  sshd_pid=
  return 1
}
# Whether a program listens on port $1 of 127.0.0.1.
answers() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
port=
for _ in 1 2 3 4 5; do
  candidate=$((40000 + RANDOM % 20000))
  # A port another program listens on would answer for an sshd that could not take it.
  answers "$candidate" && continue
  if start_sshd "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || skip "sshd did not start: $(tail -n 1 "$work/sshd.log" 2> /dev/null)"

cat > "$work/ssh_config" <<CONFIG
Host dorvik-host-a dorvik-host-b
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
CONFIG
echo "[127.0.0.1]:$port $(cut -d ' ' -f 1,2 "$work/host_key.pub")" > "$work/known_hosts"
export PARALLEL_SSH="ssh -F $work/ssh_config"
$PARALLEL_SSH dorvik-host-a true || { echo "no ssh login to the test's sshd"; exit 1; }

recipe=$(readme_recipe "$readme" "many hosts")
[ -n "$recipe" ] || { echo "README lacks the many-hosts recipe"; exit 1; }
read -r k0 k1 n parts < <(recipe_range "$recipe")
single_run "$build/dorvik" "$work/single" "$k0" "$k1" "$n"

clone=$work/clone
mkdir "$clone"
printf '2/dorvik-host-a\n2/dorvik-host-b\n' > "$clone/hosts"
run_in_clone "$clone" "$build" "$recipe"
same_lines_once "$work/single/factors.txt" "$clone/factors.txt"
for i in $(seq "$parts"); do
  [ -f "$clone/part-$i/factors.txt" ] || { echo "part $i's factors.txt did not come back"; exit 1; }
  grep -q '^100.00% total candidates' "$clone/part-$i/search.log" || { echo "part $i's summary did not come back"; exit 1; }
done
[ ! -e "$clone/part-$((parts + 1))" ] || { echo "more than $parts parts"; exit 1; }
[ "$(total_candidates "$clone"/part-*/search.log)" -eq "$(total_candidates "$work/single/out")" ] ||
  { echo "totals do not add up"; exit 1; }
# No part's work directory is left on the hosts.
[ -z "$(work_dirs)" ] || { echo "work directories were left in $workdirs: $(work_dirs)"; exit 1; }
echo "README recipe for many hosts: $(wc -l < "$clone/factors.txt") factors from $parts parts over ssh, as in one run"
