// The reasons offices reject a photo, judged on the face's measurements.
import { outputPixels, type DocumentSpec } from './document';
import type { FaceMeasurements } from './measure';

export interface Check {
  id: string;
  label: string;
  ok: boolean;
  /** Shown when the check fails, or when it could not be measured. */
  hint: string;
  /** Nothing here can measure it: it is listed, neither passed nor failed. */
  unmeasured?: boolean;
}

/**
 * The checks, in the order they are listed. `rotation` is the view's turn in degrees, `full` whether
 * the photo fills the frame, `plainBackground` whether the tool itself put a colour behind the person.
 */
export function checks(m: FaceMeasurements, doc: DocumentSpec, rotation: number, full: boolean, plainBackground = false): Check[] {
  const out: Check[] = [];
  const add = (id: string, label: string, ok: boolean, hint: string) => out.push({ id, label, ok, hint });
  const minHead = (outputPixels(doc)[1] / doc.heightMm) * doc.headMm[0];

  add('face', 'Face found', true, '');
  if (doc.earsVisible && m.earHair)
    add(
      'ears',
      'Both ears visible',
      m.earHair[0] <= 0.6 && m.earHair[1] <= 0.6,
      `${doc.label} photos must show both ears. Tuck your hair behind your ears and retake it.`,
    );
  else if (doc.earsVisible)
    // Without a hair model nothing tells hair from ears: the rule is named, never passed.
    out.push({ id: 'ears', label: 'Both ears visible', ok: false, unmeasured: true, hint: `Not measured here. ${doc.label} photos must show both ears: check that your hair leaves them free.` });
  add(
    'shoulders',
    'Shoulders in the photo',
    full,
    'The photo was taken too close: it ends at your shoulders, so it cannot fill the frame at the right head size. Retake it from about 1.5 m away with your shoulders in the shot.',
  );
  add('one', 'Only one face', m.faces === 1, 'Someone else is in the shot. Crop them out or retake it alone.');
  const turned = Math.abs(m.turn) > 0.14;
  add(
    'front',
    'Facing the camera',
    !turned && Math.abs(m.pitch) < 18,
    turned
      ? 'Your head is turned to one side. Face the lens straight on, nose pointing at the camera.'
      : 'Your chin is tipped up or down. Hold the camera at eye level and look straight ahead.',
  );
  if (m.shoulders)
    add(
      'square',
      'Shoulders square to the camera',
      m.shoulders.imbalance <= 0.08,
      'Your body is angled, as in a selfie. Stand facing the camera with both shoulders level.',
    );
  if (!doc.smileOk) add('neutral', 'Neutral expression', m.smile <= 0.6, `${doc.label} photos need a neutral face. Relax your mouth, no smile.`);
  add('eyes', 'Eyes open', m.blink < 0.45, 'Your eyes look closed. Retake it with them open.');
  add('mouth', 'Mouth closed', m.jawOpen < 0.12, 'Your mouth is open. Retake it with a neutral expression.');
  add('redeye', 'No red eyes', !m.redEye, 'Red eye from the flash. Retake it without the flash.');
  add(
    'light',
    'Even light on your face',
    m.evenLight >= 0.6,
    'One side of your face is in shadow. Turn to face the window, or add a lamp on the darker side.',
  );
  add('wall', 'Plain background', m.wallSpread < 22 || plainBackground, 'The background is busy. Use a plain wall, or pick a background below.');
  const bigEnough = m.chin - m.crown >= minHead;
  add(
    'res',
    'Sharp enough to print',
    bigEnough && m.sharpness >= 250,
    bigEnough
      ? 'The photo is blurry. Hold the phone still, in good light, and use the original file, not a screenshot.'
      : 'The photo is small. Take it closer or use the full-size original.',
  );
  const tilt = Math.abs(m.roll + rotation);
  add(
    'level',
    Math.abs(rotation) >= 1 ? `Head straightened by ${Math.round(Math.abs(rotation))}°` : 'Head straight',
    tilt <= 3,
    `Your head is tilted ${Math.round(tilt)}°. Level it with the Straighten slider, or retake it.`,
  );
  return out;
}
