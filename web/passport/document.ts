// What an identity document asks of its photo, as far as measuring and framing need it.

export interface BackgroundColour {
  name: string;
  hex: string;
}

export interface DocumentSpec {
  id: string;
  label: string;
  widthMm: number;
  heightMm: number;
  /** Allowed head height, crown to chin. */
  headMm: [number, number];
  /** Allowed gap from the photo's top edge to the crown. */
  topMm?: [number, number];
  /** The digital file's pixel size; without it, the physical size at 300 dpi. */
  px?: [number, number];
  kb?: [number, number];
  backgrounds: BackgroundColour[];
  bgEditBanned: boolean;
  smileOk?: boolean;
  earsVisible?: boolean;
}

/** The photo's pixel size: the document's own, or its millimetres at 300 dots per inch. */
export function outputPixels(doc: DocumentSpec): [number, number] {
  return doc.px ?? [Math.round((doc.widthMm / 25.4) * 300), Math.round((doc.heightMm / 25.4) * 300)];
}

/** Where the head should sit, in millimetres from the photo's top. */
export interface HeadTarget {
  head: number;
  crown: number;
  chin: number;
  bandTop: number;
  bandBottom: number;
}

export function headTarget(doc: DocumentSpec): HeadTarget {
  const [min, max] = doc.headMm;
  const head = (min + max) / 2;
  const crown = doc.topMm ? (doc.topMm[0] + doc.topMm[1]) / 2 : 0.4 * (doc.heightMm - head);
  return { head, crown, chin: crown + head, bandTop: crown + min, bandBottom: crown + max };
}
