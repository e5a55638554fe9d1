# Sourced by the test scripts. Root reads past every permission, so the tests
# that take one away run as an unprivileged user when the suite runs as root
# (as CI does): this makes the user once and names it in ZUR_TEST_USER.
if [[ $(id -u) == 0 ]]; then
  if ! id -u zur-test >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin zur-test
  fi
  export ZUR_TEST_USER=zur-test
fi
