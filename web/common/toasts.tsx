// Toasts: bottom-right, newest nearest the corner, swipe right to dismiss.
import { Toaster as SonnerToaster, toast } from 'sonner';
import { useSettings } from './settings';

export function errorToast(title: string, description?: string): void {
  toast.error(title, { description, duration: 8000 });
}

export function warningToast(title: string, description?: string, duration = 6000): void {
  toast.warning(title, { description, duration });
}

export function successToast(title: string, description?: string): void {
  toast.success(title, { description });
}

export function infoToast(title: string, description?: string): void {
  toast.info(title, { description });
}

/** A success toast with "Undo": `commit` runs when it closes untouched, `undo` when Undo is pressed. */
export function undoToast(
  title: string,
  description: string | undefined,
  commit: () => void,
  undo: () => void,
  timeout = 8000,
): Promise<'committed' | 'undone'> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (result: 'committed' | 'undone') => {
      if (settled) return;
      settled = true;
      if (result === 'undone') undo();
      else commit();
      resolve(result);
    };
    const id = toast.success(title, {
      description,
      duration: timeout,
      action: {
        label: 'Undo',
        onClick: () => {
          finish('undone');
          toast.dismiss(id);
        },
      },
      onDismiss: () => finish('committed'),
      onAutoClose: () => finish('committed'),
    });
  });
}

export function Toaster() {
  const theme = useSettings((s) => s.theme);
  return (
    <SonnerToaster
      position="bottom-right"
      offset={16}
      swipeDirections={['right']}
      closeButton
      visibleToasts={5}
      theme={theme === 'light' || theme === 'dark' ? theme : 'system'}
      toastOptions={{ className: 'pw-toast', closeButtonAriaLabel: 'Dismiss' }}
    />
  );
}
