// A page that runs the face model and the passport measurements on a picture URL, for the screen tests.
import { detectFaces } from '../../../faces/model';
import { measure } from '../../../passport/measure';

async function canvasOf(url: string): Promise<HTMLCanvasElement> {
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  c.getContext('2d')!.drawImage(img, 0, 0);
  return c;
}

Object.assign(window, {
  faces: {
    async detect(url: string) {
      const c = await canvasOf(url);
      const found = await detectFaces(c);
      return {
        width: c.width,
        height: c.height,
        faces: found.map((f) => ({ points: f.points.map((p) => [p.x * c.width, p.y * c.height]), scores: f.scores, matrix: f.matrix })),
      };
    },
    async measure(url: string) {
      return measure(await canvasOf(url), null);
    },
  },
});
document.title = 'faces ready';
