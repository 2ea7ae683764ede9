// Editors that hold the screen: dialogs that open by themselves (What's new) wait until none is open.
import { useEffect } from 'react';
import { create } from 'zustand';

export const useScreenHolders = create<{ count: number }>(() => ({ count: 0 }));

/** Marks the calling editor as holding the screen while it is mounted. */
export function useHoldsScreen(): void {
  useEffect(() => {
    useScreenHolders.setState((s) => ({ count: s.count + 1 }));
    return () => useScreenHolders.setState((s) => ({ count: s.count - 1 }));
  }, []);
}

export const useScreenHeld = () => useScreenHolders((s) => s.count > 0);
