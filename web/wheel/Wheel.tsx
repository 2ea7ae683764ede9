// The ring of slots around the hub, drawn in window points.
import { Crop, Ellipsis, Eraser, FileText, Film, Image, Music, Shapes, Wrench, type LucideIcon } from 'lucide-react';
import { assetUrl, type ShowPayload } from '../bindings';
import { familyOf, HUB_PICTURES, labelPoint, pillShown, pillText, pillWidth, segmentPath, SIZE, CENTRE, type Slot } from './logic';

const FAMILY_ICONS: Record<string, LucideIcon> = { image: Image, video: Film, audio: Music, pdf: FileText, documents: FileText };

function slotIcon(slot: Slot): LucideIcon {
  if (slot.key === '__more__') return Ellipsis;
  if (slot.key === '__hint__') return slot.label === 'TOOLS' ? Wrench : Shapes;
  if (slot.key === '__bg__') return Eraser;
  if (slot.key === '__editpdf__') return FileText;
  if (slot.kind === 'tool') return slot.tool.kind === 'editor' ? Crop : Wrench;
  return FAMILY_ICONS[familyOf(slot.kind === 'format' ? slot.target : '') ?? ''] ?? FileText;
}

function SlotLabel({ slot, x, y }: { slot: Slot; x: number; y: number }) {
  const words = slot.label.split(' ');
  const Icon = slotIcon(slot);
  const two = words.length === 2;
  const size = two ? 12 : 14;
  return (
    <g className="pw-wheel__label" style={{ fontSize: size }}>
      <Icon x={x - 9.5} y={y - (two ? 30 : 24)} width={19} height={19} aria-hidden />
      {two ? (
        <text x={x} y={y + 4} textAnchor="middle">
          <tspan x={x}>{words[0]}</tspan>
          <tspan x={x} dy="1.15em">
            {words[1]}
          </tspan>
        </text>
      ) : (
        <text x={x} y={y + 10} textAnchor="middle">
          {slot.label}
        </text>
      )}
    </g>
  );
}

export function Wheel(props: {
  payload: ShowPayload;
  slots: Slot[];
  highlight: number | null;
  hubFailed: boolean;
  onHubFailed: () => void;
}) {
  const { payload, slots, highlight, hubFailed } = props;
  const n = slots.length;
  const lit = highlight !== null ? slots[highlight] ?? null : null;
  const format = (payload.format ?? '').toLowerCase();
  const picture = HUB_PICTURES.has(format) && !hubFailed && (payload.paths ?? []).length > 0;
  const pill = pillText(payload, lit);
  const width = pillWidth(pill);
  return (
    <svg className="pw-wheel" data-testid="wheel" width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`}>
      <defs>
        <clipPath id="pw-wheel-hub">
          <circle cx={CENTRE} cy={CENTRE} r={68} />
        </clipPath>
      </defs>
      <circle className="pw-wheel__scrim" cx={CENTRE} cy={CENTRE} r={214} />
      {slots.map((slot, k) => {
        const [x, y] = labelPoint(k, n);
        const tone = k === highlight ? 'is-lit' : slot.key === '__more__' || slot.key === '__hint__' ? 'is-inset' : '';
        return (
          <g
            key={slot.key}
            className={`pw-wheel__slot ${tone}`}
            data-testid="wheel-slot"
            data-key={slot.key}
            data-lit={k === highlight ? 'true' : 'false'}
            style={{ transformOrigin: `${CENTRE}px ${CENTRE}px` }}
          >
            <path className="pw-wheel__seg" d={segmentPath(k, n)} />
            <SlotLabel slot={slot} x={x} y={y} />
          </g>
        );
      })}
      <circle className="pw-wheel__hub" cx={CENTRE} cy={CENTRE} r={72} />
      {picture ? (
        <image
          href={assetUrl(payload.paths[0])}
          x={CENTRE - 68}
          y={CENTRE - 68}
          width={136}
          height={136}
          preserveAspectRatio="xMidYMid slice"
          clipPath="url(#pw-wheel-hub)"
          onError={props.onHubFailed}
        />
      ) : (
        <text className="pw-wheel__hub-format" x={CENTRE} y={CENTRE + 8} textAnchor="middle">
          {format.toUpperCase()}
        </text>
      )}
      <g className={`pw-wheel__pill ${pillShown(payload, picture, lit) ? 'is-shown' : ''}`} data-testid="wheel-pill">
        <rect x={CENTRE - width / 2} y={CENTRE + 40} width={width} height={24} rx={12} />
        <text x={CENTRE} y={CENTRE + 56} textAnchor="middle">
          {pill}
        </text>
      </g>
    </svg>
  );
}
