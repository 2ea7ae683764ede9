// The passport photo tool in the home's content place, holding the last photo dropped on the window.
import { useCallback, useMemo, useRef, useState } from 'react';
import { appServices, droppedPhoto, photoFile } from '../passport/host';

export function usePassportPlace() {
  const [place, setPlace] = useState<{ file: File | null } | null>(null);
  const isOpen = useRef(false);
  isOpen.current = place !== null;
  const services = useMemo(() => appServices(), []);
  const open = useCallback(() => setPlace((p) => p ?? { file: null }), []);
  const close = useCallback(() => setPlace(null), []);
  /** While the tool is open it takes the first photo dropped, and nothing is staged. */
  const takeDrop = useCallback((paths: string[]) => {
    if (!isOpen.current) return false;
    const photo = droppedPhoto(paths);
    if (photo)
      photoFile(photo.path).then(
        (file) => file && isOpen.current && setPlace({ file }),
        () => {},
      );
    return true;
  }, []);
  return { place, services, open, close, takeDrop };
}
