# Sourced by the desktop session scripts (gnome_session.sh, kde_session.sh, kwallet_session.sh).
# private_session_bus DIR [SERVICE...]: writes DIR/session.conf, a session bus listening in DIR that
# can start on demand only the services named (their service files copied into DIR/services), by
# default the accessibility bus and the desktop portal's document and permission stores: nothing
# else of the machine's desktop answers on it.
private_session_bus() {
  local dir="$1" service
  shift
  (($#)) || set -- org.a11y.Bus org.freedesktop.impl.portal.PermissionStore org.freedesktop.portal.Documents
  mkdir -p "$dir/services"
  for service in "$@"; do
    if [ -f "/usr/share/dbus-1/services/$service.service" ]; then
      cp "/usr/share/dbus-1/services/$service.service" "$dir/services/"
    fi
  done
  cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- Only these can be started on demand: the standard folders are not searched. -->
  <servicedir>$dir/services</servicedir>
</busconfig>
CONF
}
