// Links a preview may open: web pages and mail, nothing that runs or reads files.
const LINK = /^(?:https?:|mailto:)/i;

export const isAllowedLink = (href: string) => LINK.test(href.trim());
