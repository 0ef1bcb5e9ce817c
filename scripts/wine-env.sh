# Sourced by scripts/test.sh before the Windows tests run under Wine:
#   - an Xvfb display of its own (windows need one), exported as DISPLAY;
#   - a fresh WINEPREFIX for this run under /tmp, initialised before the
#     first test starts, so tests do not race to create it;
#   - WINEDEBUG=-all;
#   - at exit the wineserver and Xvfb of this run end and the prefix goes.
# Use: source scripts/wine-env.sh (bash). Calls ostrel_wine_stop at exit via
# an EXIT trap; a caller with its own EXIT trap calls it from there.

ostrel_wine_stop() {
  if [[ -n ${WINEPREFIX:-} && -n ${OSTREL_WINE_PREFIX_OWNED:-} ]]; then
    WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    rm -rf -- "$OSTREL_WINE_PREFIX_OWNED"
    unset OSTREL_WINE_PREFIX_OWNED
  fi
  if [[ -n ${OSTREL_XVFB_PID:-} ]]; then
    kill "$OSTREL_XVFB_PID" 2>/dev/null || true
    wait "$OSTREL_XVFB_PID" 2>/dev/null || true
    unset OSTREL_XVFB_PID
  fi
}

ostrel_wine_start() {
  local display lock
  # A free display number: no lock file and no socket of an X server.
  for display in $(seq 90 190); do
    lock=/tmp/.X$display-lock
    [[ -e $lock || -e /tmp/.X11-unix/X$display ]] && continue
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    OSTREL_XVFB_PID=$!
    # Wait until it listens (or gives up because another took the number).
    local tries
    for tries in $(seq 1 100); do
      [[ -e /tmp/.X11-unix/X$display ]] && break
      kill -0 "$OSTREL_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -e /tmp/.X11-unix/X$display ]] && kill -0 "$OSTREL_XVFB_PID" 2>/dev/null; then
      export DISPLAY=:$display
      break
    fi
    kill "$OSTREL_XVFB_PID" 2>/dev/null || true
    wait "$OSTREL_XVFB_PID" 2>/dev/null || true
    unset OSTREL_XVFB_PID
  done
  if [[ -z ${OSTREL_XVFB_PID:-} ]]; then
    echo "wine-env.sh: cannot start Xvfb on a free display" >&2
    return 1
  fi

  OSTREL_WINE_PREFIX_OWNED=$(mktemp -d /tmp/ostrel-wine.XXXXXX)
  export WINEPREFIX=$OSTREL_WINE_PREFIX_OWNED/prefix
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono or Gecko installers asking questions while the prefix is made.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if ! /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1; then
    echo "wine-env.sh: wineboot failed for $WINEPREFIX" >&2
    return 1
  fi
  /usr/lib/wine/wineserver -w
  echo "wine-env.sh: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX"
}

trap ostrel_wine_stop EXIT
ostrel_wine_start
