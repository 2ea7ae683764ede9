// Shared controls: buttons, tooltips, key caps, spinner.
import { Tooltip as BaseTooltip } from '@base-ui/react/tooltip';
import clsx from 'clsx';
import type { ButtonHTMLAttributes, ReactElement, ReactNode } from 'react';
import { forwardRef } from 'react';

export type ButtonVariant = 'default' | 'brand' | 'outline' | 'secondary' | 'ghost' | 'destructive' | 'link';
export type ButtonSize = 'default' | 'xs' | 'sm' | 'lg' | 'icon' | 'icon-xs' | 'icon-sm' | 'icon-lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'default', size = 'default', className, type = 'button', ...rest },
  ref,
) {
  return <button ref={ref} type={type} className={clsx('pw-btn', `pw-btn--${variant}`, `pw-btn--size-${size}`, className)} {...rest} />;
});

export function Kbd({ caps }: { caps: string[] }) {
  return (
    <span className="pw-kbd-group">
      {caps.map((c, i) => (
        <kbd key={i} className="pw-kbd">
          {c}
        </kbd>
      ))}
    </span>
  );
}

export interface TooltipProps {
  content: ReactNode;
  caps?: string[];
  side?: 'top' | 'bottom' | 'left' | 'right';
  children: ReactElement;
}

export function TooltipProvider({ children }: { children: ReactNode }) {
  return <BaseTooltip.Provider delay={0} closeDelay={0}>{children}</BaseTooltip.Provider>;
}

export function Tooltip({ content, caps, side = 'top', children }: TooltipProps) {
  return (
    <BaseTooltip.Root>
      <BaseTooltip.Trigger render={children} />
      <BaseTooltip.Portal>
        <BaseTooltip.Positioner side={side} sideOffset={6}>
          <BaseTooltip.Popup className="pw-tooltip">
            {content}
            {caps && caps.length > 0 && <Kbd caps={caps} />}
          </BaseTooltip.Popup>
        </BaseTooltip.Positioner>
      </BaseTooltip.Portal>
    </BaseTooltip.Root>
  );
}

export function Spinner({ label = 'Loading' }: { label?: string }) {
  return <span className="pw-spinner animate-spin-fast" role="status" aria-label={label} />;
}
