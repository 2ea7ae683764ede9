// What the desktop session allows. On Wayland no program sees another's
// drags, so the convert wheel needs an X11 session.
import { desktopSession } from '../bindings';

export const isWayland = (): boolean => desktopSession() === 'wayland';

export const WHEEL_NEEDS_X11 =
  'The convert wheel needs an X11 session. In this Wayland session Plexiwander cannot see files dragged in other apps; choose an X11 session at login to use it.';

export const SHORTCUTS_NEED_X11 =
  'Global shortcuts need an X11 session. In this Wayland session, take screenshots from the tray instead.';
