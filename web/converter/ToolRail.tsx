// The tool rail at the left of the converter home.
import clsx from 'clsx';
import { ChevronsLeft, ChevronsRight, LayoutGrid, Settings as SettingsIcon, type LucideIcon } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { ALL_TOOLS_ORDER, FAMILY_LABELS, TOOL_CATALOG, featuredTools, toolAllowed, type Tool } from './catalog';
import { Tooltip } from '../common/ui';

export const NARROW_BELOW_PX = 1300;
const TALL_MARGIN_PX = 120;

export interface ExtraRow {
  id: string;
  label: string;
  icon: LucideIcon;
  onClick: () => void;
}

export interface ToolRailProps {
  onPick: (tool: Tool) => void;
  busyId?: string | null;
  collapsed: boolean;
  onToggleCollapsed: (collapsed: boolean) => void;
  onOpenSettings: () => void;
  expandAll?: boolean;
  fillHeight?: boolean;
  renderBrand?: (collapsed: boolean) => ReactNode;
  blockedReason?: string | null;
  extraRows?: ExtraRow[];
  capabilities: ReadonlySet<string>;
}

function useWindowSize() {
  const read = () => ({
    narrow: window.innerWidth < NARROW_BELOW_PX,
    tall: window.innerHeight >= window.screen.availHeight - TALL_MARGIN_PX,
  });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const onResize = () => setSize((old) => {
      const now = read();
      return now.narrow === old.narrow && now.tall === old.tall ? old : now;
    });
    // A page laid out in a window not shown yet reads 0×0, and WebKit sends no resize event for the
    // size the window then shows at: the page's own box tells it.
    const observer = new ResizeObserver(onResize);
    observer.observe(document.documentElement);
    window.addEventListener('resize', onResize);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', onResize);
    };
  }, []);
  return size;
}

interface RowProps {
  icon: LucideIcon;
  label: string;
  collapsed: boolean;
  blockedReason?: string | null;
  busy?: boolean;
  onClick: () => void;
  testId?: string;
}

function RailButton({ icon: Icon, label, collapsed, blockedReason, busy, onClick, testId }: RowProps) {
  const button = (
    <button
      type="button"
      className={clsx('pw-rail__item', 'pw-press', busy && 'is-busy')}
      aria-label={label}
      aria-disabled={blockedReason ? true : undefined}
      data-testid={testId}
      onClick={() => {
        if (!blockedReason) onClick();
      }}
    >
      <Icon size={18} aria-hidden />
      {!collapsed && <span className="pw-rail__label">{label}</span>}
    </button>
  );
  if (blockedReason) return <Tooltip content={blockedReason} side="right">{button}</Tooltip>;
  if (collapsed) return <Tooltip content={label} side="right">{button}</Tooltip>;
  return button;
}

export function ToolRail(p: ToolRailProps) {
  const { narrow, tall } = useWindowSize();
  const collapsed = p.collapsed || narrow;
  const [allTools, setAllTools] = useState(false);

  useEffect(() => {
    if (p.fillHeight) setAllTools(tall);
  }, [p.fillHeight, tall]);

  const showAll = !collapsed && (allTools || Boolean(p.expandAll));
  const toolButton = (t: Tool) => (
    <li key={`${t.family}/${t.id}`}>
      <RailButton
        icon={t.icon}
        label={t.label}
        collapsed={collapsed}
        blockedReason={p.blockedReason}
        busy={p.busyId === `${t.family}/${t.id}`}
        onClick={() => p.onPick(t)}
      />
    </li>
  );

  const toggleLabel = collapsed ? 'Expand tools' : 'Collapse tools';
  const toggle = (
    <button
      type="button"
      className="pw-btn pw-btn--ghost pw-btn--size-icon-sm"
      aria-label={toggleLabel}
      disabled={narrow}
      onClick={() => p.onToggleCollapsed(!p.collapsed)}
      data-testid="rail-toggle"
    >
      {collapsed ? <ChevronsRight size={16} /> : <ChevronsLeft size={16} />}
    </button>
  );

  return (
    <aside
      className={clsx('pw-rail', collapsed && 'is-collapsed')}
      style={{ width: collapsed ? 64 : 220 }}
      data-collapsed={collapsed}
      data-testid="tool-rail"
      aria-label="Tools"
    >
      {p.renderBrand?.(collapsed)}
      <div className="pw-rail__header">
        {!collapsed && <span className="pw-rail__title">Tools</span>}
        {narrow ? (
          <Tooltip content="The window is too narrow for the labels" side="right">
            <span tabIndex={0}>{toggle}</span>
          </Tooltip>
        ) : (
          <Tooltip content={toggleLabel} side="right">{toggle}</Tooltip>
        )}
      </div>
      <nav className="pw-rail__scroll">
        {!showAll && <ul className="pw-rail__list">{featuredTools(p.capabilities).map(toolButton)}</ul>}
        {showAll &&
          ALL_TOOLS_ORDER.map((family) => {
            const tools = TOOL_CATALOG.filter((t) => t.family === family && toolAllowed(t, p.capabilities));
            // A family with nothing to offer gets no heading.
            if (tools.length === 0) return null;
            return (
              <section key={family} className="pw-rail__family">
                <h3>{FAMILY_LABELS[family]}</h3>
                <ul className="pw-rail__list">{tools.map(toolButton)}</ul>
              </section>
            );
          })}
        {p.extraRows && p.extraRows.length > 0 && (
          <ul className="pw-rail__list pw-rail__extra">
            {p.extraRows.map((row) => (
              <li key={row.id}>
                <RailButton icon={row.icon} label={row.label} collapsed={collapsed} onClick={row.onClick} />
              </li>
            ))}
          </ul>
        )}
        {!collapsed && (
          <button type="button" className="pw-rail__more" onClick={() => setAllTools((v) => !v)}>
            <LayoutGrid size={14} aria-hidden />
            {showAll ? 'Show fewer' : 'All tools'}
          </button>
        )}
      </nav>
      <div className="pw-rail__bottom">
        <RailButton icon={SettingsIcon} label="Settings" collapsed={collapsed} onClick={p.onOpenSettings} />
      </div>
    </aside>
  );
}
